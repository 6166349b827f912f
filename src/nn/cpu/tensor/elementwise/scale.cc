// Scale: x * constant 0 + constant 1, with a value of each for every channel or, in floats, for every
// element.
#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/tensor/elementwise/byte_lanes.h"
#include "nn/cpu/tensor/elementwise/items.h"
#include "nn/cpu/tensor/elementwise/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "e49b07d2c6a1483f9d5f20b8a7136ec4";
constexpr uint32_t kScales = 0, kBiases = 1;

// The work for one item. `scales` and `biases` hold one value for each input channel or, with
// `per_element`, one for each element of the item, and already point at that item's first value.
struct ScaleArgs {
  PlaneStack<const float> input;
  PlaneStack<float> output;
  const float* scales;
  const float* biases;
  bool per_element;  // the constants are dense planes
};

void mf_Kivo_Neon_Scale_Run_FL(const ScaleArgs& args) {
  const ptrdiff_t area = AreaOf(args.input);
  // Fused, so x * scale + bias is rounded once.
  const auto multiply_add = [](float32x4_t x, float32x4_t scale, float32x4_t bias) {
    return vfmaq_f32(bias, x, scale);
  };
  // Every element takes the same steps wherever it lies, so padded rows go one by one.
  const bool dense = args.input.dense_rows() && args.output.dense_rows();
  // A dense plane of 4 rows by 5 is one run of 20 elements; with padding in either tensor it is
  // four runs of 5.
  const int runs = dense ? 1 : args.input.height;
  const ptrdiff_t count = dense ? area : args.input.width;
  for (int c = 0; c < args.input.channels; ++c) {
    for (int r = 0; r < runs; ++r) {
      const float* const in = args.input.row(c, r);
      float* const out = args.output.row(c, r);
      if (args.per_element) {
        // The constants have no padding even where the tensors do, so their place is counted in
        // elements. For planes of 4 x 5, row 3 of channel 2 starts at 2 * 20 + 3 * 5 = 55.
        const ptrdiff_t at = c * area + r * count;
        MapRun(out, count, multiply_add, in, args.scales + at, args.biases + at);
      } else {
        const float32x4_t scale = vdupq_n_f32(args.scales[c]), bias = vdupq_n_f32(args.biases[c]);
        MapRun(
            out, count, [=](float32x4_t x) { return multiply_add(x, scale, bias); }, in);
      }
    }
  }
}

// The input's planes go to the first planes of the output, which may have more channels.
bool HoldsInputPlanes(const TensorRecord& input, const TensorRecord& output, ItemsOf walked) {
  const Dims in = input.dims, out = output.dims;
  // The tensor that is not walked must have at least as many items as the walked one, or the walk
  // would run past its end.
  const bool items = walked == ItemsOf::kOutput ? in.n >= out.n : out.n >= in.n;
  return HoldsPlanes(input, output.type) && HoldsPlanes(output, input.type) && input.data.get() &&
         output.data.get() && items && out.c >= in.c && in.h == out.h && in.w == out.w;
}

KivoStatus mf_Kivo_Scale_Float_OpEnv_Neon_KnlSlide(Node node) {
  // An output without items succeeds before the constants or shapes are looked at. Past this point
  // item 0 exists in both tensors, which the step below relies on.
  if (node.output().dims.n < 1) return kOk;
  if (node.constant_count() == 0 || !HoldsInputPlanes(node.input(), node.output(), ItemsOf::kOutput))
    return kBadArgument;
  const LayoutCode layout = node.constant(kScales).layout;
  const bool per_element = layout == LayoutCode::kNchw;
  if (!per_element && layout != LayoutCode::kPerChannel)
    return Fail({}, "[ERROR] Unsupport dataLayout in Scale FL NEON.", kBadArgument);

  const auto in = ViewOf<const float>(node.input());
  const auto out = ViewOf<float>(node.output());
  // A step of 0 makes every item start at the same channel constants. With 3 channels of 4 x 5
  // elements the step is 60, so item 2 starts at 120.
  const size_t item_step = per_element ? in.dims.c * AreaOf(in.item(0)) : 0;
  const size_t count = per_element ? out.dims.n * item_step : in.dims.c;  // the items that are read
  const float* const scales = ConstantWith<float>(node, kScales, count);
  const float* const biases = ConstantWith<float>(node, kBiases, count);
  if (!scales || !biases) return kBadArgument;
  for (int n = 0; n < out.dims.n; ++n) {
    mf_Kivo_Neon_Scale_Run_FL(
        {in.item(n), out.item(n), scales + n * item_step, biases + n * item_step, per_element});
    // The activation is given only the output item, so it must come after the scaling has filled
    // it. Its failure is returned as kBadArgument, whatever its own status was.
    if (Failed(ApplyFusedActivation(node, node.params<ScaleLayerParams>().activation, out.item(n))))
      return Fail({}, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in scale.", kBadArgument);
  }
  return kOk;
}

// Zero points play no part: the bias holds them. It may be any 32-bit value, so it is added before narrowing.
void ScaleBytePlane(Plane<const uint8_t> in, Plane<uint8_t> out, int32_t multiplier, int shift,
                    int32_t bias) {
  // A negative count makes vrshlq shift right with rounding, halves going up: with a shift of 2,
  // 10 becomes 3 and -10 becomes -2.
  const int64x2_t right = vdupq_n_s64(-shift), offset = vdupq_n_s64(bias);
  // The bias is added after the shift, so it counts in output steps. A byte of 200 with multiplier
  // 1000 and shift 10 gives 200000 / 1024, rounded to 195; a bias of -20 makes it 175, and one of
  // 100 makes 295, which saturates to 255.
  const auto finish = [=](int64x2_t low, int64x2_t high) ZELTORA_INLINE_LAMBDA {
    return vqmovn_high_s64(vqmovn_s64(vaddq_s64(vrshlq_s64(low, right), offset)),
                           vaddq_s64(vrshlq_s64(high, right), offset));
  };
  const auto scale = [=](uint8x8_t q) ZELTORA_INLINE_LAMBDA {
    const Longs8 p = Product(Widened(Centred(q, 0)), multiplier);
    return vqmovun_s16(vqmovn_high_s32(vqmovn_s32(finish(p.a, p.b)), finish(p.c, p.d)));
  };
  MapPlane(out, OnHalves(scale), in);
}

KivoStatus ScaleBytes(Node node) {
  const auto& params = node.params<ScaleLayerParams>();
  const auto* const scales = ConstantWith<uint8_t>(node, kScales, node.input().dims.c);
  const auto* const biases = ConstantWith<int32_t>(node, kBiases, node.input().dims.c);
  // All is checked before the walk, so a refused node leaves its output untouched.
  if (!scales || !biases || !IsValidRequantShift(params.shift) ||
      !HoldsInputPlanes(node.input(), node.output(), ItemsOf::kInput))
    return kBadArgument;
  const uint8_t zero_point = ZeroPointOf(node.constant(kScales));
  return ForEachItem<uint8_t>(
      node,
      [&](PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out) {
        // Output channels past the input's are not written.
        for (int c = 0; c < in.channels; ++c) {
          // One factor for the whole channel: a scale byte of 130 with zero point 128 and
          // multiplier 1000 gives 2000, and a byte below the zero point gives a negative factor.
          // The product keeps its low 32 bits if it overflows.
          const int32_t multiplier = WrappingMul<int32_t>(scales[c] - zero_point, params.multiplier);
          ScaleBytePlane(in.plane(c), out.plane(c), multiplier, params.shift, biases[c]);
        }
        return kOk;
      },
      ItemsOf::kInput);
}

}  // namespace

KivoStatus mf_Kivo_Scale_Forward(Node node) {
  if (node.input().type == DataTypeCode::kUint8)
    return LogIfFailed(kTag, "[ERROR] Bad shape, constants or shift in Scale.", ScaleBytes(node));
  if (node.input().type != DataTypeCode::kFloat32) return kOk;  // passed over
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_Scale_Float_OpEnv_Neon_KnlSlide.",
                     mf_Kivo_Scale_Float_OpEnv_Neon_KnlSlide(node));
}

}  // namespace zeltora::nn
