// HardSwish, Sigmoid and TanH. In floats each has one formula for the groups of four of a plane and a more
// exact one for the elements that are left. In bytes Sigmoid and TanH are a table in the node.
#include <algorithm>
#include <cmath>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/exponential.h"
#include "nn/cpu/tensor/elementwise/byte_lanes.h"
#include "nn/cpu/tensor/elementwise/items.h"
#include "nn/cpu/tensor/elementwise/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "b8260d4f7e9a41c5832f6ad0e7c41b93";
constexpr int kMaxHardSwishShift = 30;  // the open gate, 2^shift, is a signed word

// The function types here share one contract with Activate: the call operator maps four lanes, and
// the static Remainder maps a single element. Here that is x * clamp(x + 3, 0, 6) / 6, so x = 1
// has a gate of 4 and gives about 0.667.
struct HardSwish {
  ZELTORA_ALWAYS_INLINE float32x4_t operator()(float32x4_t x) const {
    const float32x4_t gate =
        vminq_f32(vmaxq_f32(vaddq_f32(x, vdupq_n_f32(3)), vdupq_n_f32(0)), vdupq_n_f32(6));
    // 1.0f / 6 is itself rounded, so above 3 the result can differ from x in its last bits, while
    // Remainder returns x itself.
    return vmulq_n_f32(vmulq_f32(x, gate), 1.0f / 6);
  }
  static float Remainder(float x) { return x <= -3 ? 0 : x >= 3 ? x : x * (x + 3) / 6; }
};

// 1 / (1 + e^-x).
struct Sigmoid {
  ZELTORA_ALWAYS_INLINE float32x4_t operator()(float32x4_t x) const {
    return ReciprocalLanes(vaddq_f32(ExpOfNegatedLanes(x), vdupq_n_f32(1)));
  }
  // Worked out in double and narrowed once. It needs no clamp: a very negative x makes the
  // exponential infinite, and its reciprocal is then 0.
  static float Remainder(float x) { return static_cast<float>(1 / (std::exp(-double{x}) + 1)); }
};

// (e - 1) / (e + 1), where e is e^2x. The helper negates its argument, hence the factor of -2.
struct TanH {
  ZELTORA_ALWAYS_INLINE float32x4_t operator()(float32x4_t x) const {
    const float32x4_t e = ExpOfNegatedLanes(vmulq_n_f32(x, -2)), one = vdupq_n_f32(1);
    return vmulq_f32(vsubq_f32(e, one), ReciprocalLanes(vaddq_f32(e, one)));
  }
  static float Remainder(float x) {
    // Without the clamp a large x would make e infinite and the quotient infinity over infinity,
    // which is NaN.
    const auto e = static_cast<float>(std::exp(double{std::clamp(2 * x, -kExpLimit, kExpLimit)}));
    return (e - 1) / (e + 1);
  }
};

// Padded rows take the same formula at each element as dense ones, by its place in the dense order.
template <class Function>
void ActivatePaddedRows(DenseElements<const float> in, DenseElements<float> out, ptrdiff_t area) {
  // The largest multiple of four in the plane: 3 rows of 5 are 15 elements, of which 12 go in
  // groups and 3 are left.
  const ptrdiff_t grouped = area & ~3;
  for (ptrdiff_t i = 0; i < grouped; i += 4) {
    // A group can cross the end of a row, so its elements are gathered one by one. In rows of 5,
    // the second group takes the last element of row 0 and the first three of row 1. All four are
    // read before any is written.
    float lanes[4];
    for (int k = 0; k < 4; ++k) lanes[k] = in[i + k];
    vst1q_f32(lanes, Function()(vld1q_f32(lanes)));
    for (int k = 0; k < 4; ++k) out[i + k] = lanes[k];
  }
  for (ptrdiff_t i = grouped; i < area; ++i) out[i] = Function::Remainder(in[i]);
}

// Walks the input's channels and area and checks nothing itself, so callers must first make sure
// that the output has room. The split into groups and remainder starts anew in each plane, so
// which formula an element gets depends on its place in the plane.
template <class Function>
KivoStatus Activate(PlaneStack<const float> input, PlaneStack<float> output) {
  const ptrdiff_t area = AreaOf(input), grouped = area & ~3;
  // Padding in either tensor sends both to the slower path, since one run can't skip the gaps.
  const bool dense = input.dense_rows() && output.dense_rows();
  for (int c = 0; c < input.channels; ++c) {
    const float* const in = input.channel(c);
    float* const out = output.channel(c);
    if (!dense) {
      ActivatePaddedRows<Function>({in, input.order()}, {out, output.order()}, area);
      continue;
    }
    // The count is a multiple of four, which leaves no partial group for MapRun; the last 0 to 3
    // elements are done below. Letting MapRun take them would change their values, since the
    // formulas round differently.
    MapRun(out, grouped, Function(), in);
    std::transform(in + grouped, in + area, out + grouped, Function::Remainder);
  }
  return kOk;
}

// The whole table stays in sixteen registers.
KivoStatus LookUp(PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out, const LookupLayerParams& params) {
  // Loads 64 of the table's bytes. The four quarters together read 256 bytes, one for each value a
  // byte can have.
  const auto quarter = [&](int index) {
    const uint8_t* const from = params.table.data() + 64 * index;
    return uint8x16x4_t{{vld1q_u8(from), vld1q_u8(from + 16), vld1q_u8(from + 32), vld1q_u8(from + 48)}};
  };
  const auto look_up = [a = quarter(0), b = quarter(1), c = quarter(2), d = quarter(3)](uint8x16_t q)
                           ZELTORA_INLINE_LAMBDA {
                             // An index of 64 or more gives 0 in the first lookup and leaves the
                             // lane as it is in the later ones. For q = 130 the first gives 0, the
                             // second sees 66 and keeps it, the third sees 2 and takes entry 128 +
                             // 2, and the fourth sees 194, as 130 - 192 wraps round, and keeps
                             // that. Each q is thus in range for exactly one quarter.
                             uint8x16_t found = vqtbl4q_u8(a, q);
                             found = vqtbx4q_u8(found, b, vsubq_u8(q, vdupq_n_u8(64)));
                             found = vqtbx4q_u8(found, c, vsubq_u8(q, vdupq_n_u8(128)));
                             return vqtbx4q_u8(found, d, vsubq_u8(q, vdupq_n_u8(192)));
                           };
  MapItem(out, look_up, in);
  return kOk;
}

KivoStatus mf_Kivo_HardSwish_Neon_FL_InterFace(PlaneStack<const float> in, PlaneStack<float> out) {
  // The pointers are tested before the sizes, and Activate runs only when both tests pass.
  return CheckData({}, in, out) && CheckSize({}, in, out, PlanePitches::kFree, PitchShown::kInputTwice)
             ? Activate<HardSwish>(in, out)
             : kBadArgument;
}

KivoStatus mf_Kivo_HardSwish_Neon_U8_InterFace(PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out,
                                               Node node) {
  if (!CheckData({}, in, out)) return kBadArgument;
  if (!SameSize(in, out)) {
    Log({},
        "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInWPitch: %d, iOutWPitch: %d\n",
        in.width, out.width, in.height, out.height, in.channels, out.channels, static_cast<int>(in.row_pitch),
        static_cast<int>(in.row_pitch));
    return kBadArgument;
  }
  const auto& params = node.params<HardSwishLayerParams>();
  const int32_t shift = params.shift, output_multiplier = params.output_multiplier,
                gate_multiplier = params.gate_multiplier;
  // Tested before any shifting: half of the open gate is 1 << (shift - 1), which needs a shift of
  // at least 1.
  if (shift < 1 || shift > kMaxHardSwishShift) return kBadArgument;

  // Two factors each carry `shift` fraction bits, the output multiplier and the gate, so their
  // product is shifted back by twice as many, at most 60.
  const VectorScaledRequantizer rule(2 * shift, ZeroPointOf(node.output()));
  const uint8_t zero_point = ZeroPointOf(node.input());
  const int32x4_t half_open = vdupq_n_s32(1 << (shift - 1)), open = vdupq_n_s32(1 << shift);
  // The gate is (x + 3) / 6 held between 0 and 1, with 2^shift standing for 1. For shift 8 and
  // gate multiplier 4, a d of 10 gives 128 + 40 = 168, a d of 50 gives 328, cut to 256, and a d of
  // -40 gives -32, raised to 0.
  const auto gate = [=](int32x4_t d) ZELTORA_INLINE_LAMBDA {
    return vminq_s32(vmaxq_s32(vmlaq_n_s32(half_open, d, gate_multiplier), vdupq_n_s32(0)), open);
  };
  const auto activate = [=](uint8x8_t q) ZELTORA_INLINE_LAMBDA {
    const Words8 d = Widened(Centred(q, zero_point));
    // This product stays in 32 bits and wraps, so the output multiplier must be small enough for
    // any distance from the zero point, up to 255 either way. Only the product with the gate is
    // widened. With shift 8, multiplier 200, d = 10 and a gate of 168, 2000 * 168 / 65536 is about
    // 5 steps from the output's zero point.
    const Words8 scaled = {vmulq_n_s32(d.low, output_multiplier), vmulq_n_s32(d.high, output_multiplier)};
    return Requantized(rule, Product(scaled, {gate(d.low), gate(d.high)}));
  };
  MapItem(out, OnHalves(activate), in);
  return kOk;
}

KivoStatus mf_Kivo_HardSwish_Quant_OpEnv_Neon_FL(Node node) {
  return LogIfFailed({}, "[ERROR] mf_Kivo_HardSwish_Neon_FL_InterFace.",
                     ForEachItem<float>(node, mf_Kivo_HardSwish_Neon_FL_InterFace));
}

KivoStatus mf_Kivo_HardSwish_Quant_OpEnv_Neon_U8(Node node) {
  const auto run = [node](auto in, auto out) { return mf_Kivo_HardSwish_Neon_U8_InterFace(in, out, node); };
  return LogIfFailed({}, "[ERROR] mf_Kivo_HardSwish_Neon_FL_InterFace.", ForEachItem<uint8_t>(node, run));
}

// The pitch rule is kEqual here and in float TanH, where HardSwish passes kFree.
KivoStatus mf_Kivo_Sigmoid_Neon_Img_FL(PlaneStack<const float> in, PlaneStack<float> out) {
  return CheckData({}, in, out) && CheckSize({}, in, out, PlanePitches::kEqual) ? Activate<Sigmoid>(in, out)
                                                                                : kBadArgument;
}

KivoStatus mf_Kivo_Sigmoid_Neon_Vec_FL(PlaneStack<const float> in, PlaneStack<float> out) {
  if (!in.data || !out.data) {
    Log({}, "pfInpVecData: %p, pfOutVecData: %p\n", static_cast<const void*>(in.data),
        static_cast<const void*>(out.data));
    return kBadArgument;
  }
  if (in.width != out.width) {  // the output's planes are free: only its first row is written
    Log({}, "iInpLen: %d, iOutLen: %d\n", in.width, out.width);
    return kBadArgument;
  }
  // With one channel and one row in the input, Activate touches a single run of `width` elements,
  // so equal widths are all it needs.
  return Activate<Sigmoid>(in, out);
}

KivoStatus mf_Kivo_Sigmoid_FLOAT_Neon_OpEnv(Node node) {
  // Chosen by the input's shape alone; the vector form leaves the output's channels and height
  // unchecked, which the image form hands to CheckSize.
  if (node.input().dims.c == 1 && node.input().dims.h == 1)
    return LogIfFailed({}, "Error: mf_Kivo_Sigmoid_Neon_Vec_FL.",
                       ForEachItem<float>(node, mf_Kivo_Sigmoid_Neon_Vec_FL));
  return LogIfFailed({}, "Error: mf_Kivo_Sigmoid_Neon_Img_FL.",
                     ForEachItem<float>(node, mf_Kivo_Sigmoid_Neon_Img_FL));
}

// Looks up the output's planes, rows and columns. The input must have those planes and rows, and those
// columns within its row pitch.
KivoStatus SigmoidOfBytes(Node node) {
  return ForEachItem<uint8_t>(node, [node](PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out) {
    // The row pitch is what limits the width: an input 10 wide with a pitch of 16 serves an output
    // up to 16 wide.
    if (!in.data || !out.data || in.channels < out.channels || in.height < out.height ||
        in.row_pitch < out.width)
      return kBadArgument;
    // The views are copies, so cutting the input down to the output's size leaves the tensor's
    // record alone.
    in.channels = out.channels;
    in.height = out.height;
    in.width = out.width;
    return LookUp(in, out, node.params<LookupLayerParams>());
  });
}

KivoStatus mf_Kivo_TanH_Neon_FL_InterFace(PlaneStack<const float> in, PlaneStack<float> out) {
  return CheckData({}, in, out) && CheckSize({}, in, out, PlanePitches::kEqual) ? Activate<TanH>(in, out)
                                                                                : kBadArgument;
}

// Uses the same table lookup as Sigmoid but insists on equal sizes, where Sigmoid accepts a larger
// input.
KivoStatus mf_Kivo_TanH_Neon_U8_InterFace(PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out,
                                          const LookupLayerParams& params) {
  if (!in.data || !out.data) {
    Log({}, "pucInImgData: %p, pucOutImgData: %p\n", static_cast<const void*>(in.data),
        static_cast<const void*>(out.data));
    return kBadArgument;
  }
  if (!SameSize(in, out)) {
    Log({}, "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d\n", in.width, out.width,
        in.height, out.height, in.channels, out.channels);
    return kBadArgument;
  }
  return LookUp(in, out, params);
}

// TanH walks the input's items for both types; HardSwish and Sigmoid leave that choice to
// ForEachItem's default.
KivoStatus mf_Kivo_TanH_Quant_OpEnv_Neon_FL(Node node) {
  return LogIfFailed({}, "[ERROR] mf_Kivo_TanH_Neon_FL_InterFace.",
                     ForEachItem<float>(node, mf_Kivo_TanH_Neon_FL_InterFace, ItemsOf::kInput));
}

KivoStatus mf_Kivo_TanH_Quant_OpEnv_NEON_U8(Node node) {
  const auto run = [node](auto in, auto out) {
    return mf_Kivo_TanH_Neon_U8_InterFace(in, out, node.params<LookupLayerParams>());
  };
  return LogIfFailed({}, "[ERROR] mf_Kivo_TanH_Neon_U8_InterFace.",
                     ForEachItem<uint8_t>(node, run, ItemsOf::kInput));
}

}  // namespace

// Types without a path are refused with kUnsupported here and in Sigmoid, not passed over as in
// ReLU.
KivoStatus mf_Kivo_HardSwish_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_HardSwish_Quant_OpEnv_Neon_FL",
                         mf_Kivo_HardSwish_Quant_OpEnv_Neon_FL(node));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_HardSwish_Quant_OpEnv_Neon_U8",
                         mf_Kivo_HardSwish_Quant_OpEnv_Neon_U8(node));
    default:
      return Fail(kTag, "[ERROR] Unsupported data type in HardSwish.", kUnsupported);
  }
}

KivoStatus mf_Kivo_Sigmoid_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "Error: mf_Kivo_Sigmoid_FLOAT_Neon_OpEnv.",
                         mf_Kivo_Sigmoid_FLOAT_Neon_OpEnv(node));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "[ERROR] Bad shape in Sigmoid.", SigmoidOfBytes(node));
    default:
      return Fail(kTag, "Error: Unsupported Data type in Sigmoid.", kUnsupported);
  }
}

// Unlike HardSwish and Sigmoid, TanH returns kBadArgument for a type it can't handle, so callers
// can't tell that from a bad shape by the status. 16-bit input differs only in its message.
KivoStatus mf_Kivo_TanH_Forward(Node node) {
  switch (const DataTypeCode type = node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_TanH_Quant_OpEnv_Neon_FL",
                         mf_Kivo_TanH_Quant_OpEnv_Neon_FL(node));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_TanH_Quant_OpEnv_NEON_U8",
                         mf_Kivo_TanH_Quant_OpEnv_NEON_U8(node));
    case DataTypeCode::kUint16:
      return Fail(kTag, "[ERROR] Unsupported Data Type (U16) in TanH", kBadArgument);
    default:
      Log(kTag, "[ERROR] Unsupported Data Type (%d) in TanH\n", static_cast<int>(type));
      return kBadArgument;
  }
}

}  // namespace zeltora::nn
