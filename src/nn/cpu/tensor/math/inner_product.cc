// InnerProduct: y_j = bias_j + the dot product of an input item with row j of the weights. The weights are
// one dense row of K = C x H x W values for every output value, in the order channel, row, column of both.
//
// Floats take one of three ways, by shape: an input of one channel whose W the weights' channel count
// names is multiplied row by row; a batch with one value per output channel, item block by channel block;
// anything else item by item. Padded inputs are first made dense in a scratch area, and padded outputs
// written through a second one.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/dot_block.h"
#include "nn/cpu/tensor/math/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "5b8e21c4a7f0439d86e1b2c07d9a4f35";
// Positions among the node's constants. The weights have to be present before WayOf can read their
// shape.
constexpr uint32_t kWeights = 0, kBias = 1;

enum class FloatWay { kRowWise, kBatched, kPerItem };

struct Shapes {
  // The first factor is widened to ptrdiff_t before multiplying, so a product beyond 32 bits does
  // not overflow int.
  Dims in, out;
  ptrdiff_t k() const { return ptrdiff_t{in.c} * in.h * in.w; }
  ptrdiff_t m() const { return ptrdiff_t{out.c} * out.h * out.w; }
};

// The order of the tests matters: a batch of one-channel inputs is row-wise whenever W equals the
// weights' channel count, and only then is batching considered. With weights of 16 channels, a 2 x
// 1 x 5 x 16 input and a 2 x 1 x 5 x 8 output go row by row; a 2 x 3 x 4 x 5 input with a 2 x 10 x
// 1 x 1 output is batched; the same with one item goes per item. InnerProductScratchBytes makes
// the same choice, so sizing and execution agree on it.
FloatWay WayOf(Node node) {
  const Dims in = node.input().dims, out = node.output().dims;
  const int weight_channels = node.constant(kWeights).dims.c;
  if (in.w == weight_channels && in.c == 1 && out.n == in.n && out.c == 1) return FloatWay::kRowWise;
  if (in.n >= 2 && in.w != weight_channels && out.w == 1 && out.h == 1 && out.n == in.n)
    return FloatWay::kBatched;
  return FloatWay::kPerItem;
}

// Rows of weights, and the values of a bias, that a way needs.
struct Needs {
  ptrdiff_t rows, length;
  bool bias;
};

// In the row-wise way a weight row is only W long and the output's width counts the rows: W = 16
// and an output width of 8 need 128 weights and 8 biases, however many rows the input has. A bias
// flag other than 0 or 1 counts as a bias in the batched way alone; the other two ask for exactly
// 1.
Needs NeedsOf(Node node, FloatWay way) {
  const Shapes s = {node.input().dims, node.output().dims};
  const uint32_t flag = node.params<InnerProductLayerParams>().has_bias;
  switch (way) {
    case FloatWay::kRowWise:
      return {s.out.w, s.in.w, flag == 1};
    case FloatWay::kBatched:
      return {s.out.c, s.k(), flag != 0};
    case FloatWay::kPerItem:
      break;
  }
  return {s.m(), s.k(), flag == 1};
}

// The count test comes first because the constant is read only once it is known to exist. A count
// of zero fails, so an empty shape never passes as having enough weights. The division rounds
// down: a partial element at the end does not count.
bool HasWeights(Node node, size_t count) {
  return node.constant_count() > kWeights && count > 0 &&
         ConstantBytes(node.constant(kWeights), DeviceCode::kCpu) /
                 ElementBytes(node.constant(kWeights).type) >=
             count;
}

// False, logged, when the weights are too few. The batched way also logs weights of another shape than it
// needs, and goes on with them.
bool WeightCountIsRight(Node node, FloatWay way, const Needs& needs) {
  const ptrdiff_t needed = needs.rows * needs.length;
  const bool enough = HasWeights(node, needed);
  const Dims w = node.constant_count() > kWeights ? Dims(node.constant(kWeights).dims) : Dims{0, 0, 0, 0};
  // Compares the product of the four extents, not each extent, so 10 x 60 x 1 x 1 serves for 10 x
  // 3 x 4 x 5.
  const bool as_shaped = way != FloatWay::kBatched || int64_t{w.n} * w.c * w.h * w.w == needed;
  if (enough && as_shaped) return true;
  const Dims in = node.input().dims, out = node.output().dims;
  Log("mf_Kivo_InnerProduct_Float_OpEnv_Neon",
      "[ERROR] The number of weight is wrong. Need: %dx%dx%dx%d  Real: %dx%dx%dx%d\n", out.c, in.c, in.h,
      in.w, w.n, w.c, w.h, w.w);
  return enough;
}

// Copies item n of a tensor of planes into `dense`, without its padding.
template <class T>
const T* DenseItem(TensorView<const T> in, int n, T* dense) {
  const PlaneStack<const T> item = in.item(n);
  for (int c = 0; c < item.channels; ++c) {
    for (int y = 0; y < item.height; ++y)
      CopyRow(item.row(c, y), dense + (ptrdiff_t{c} * item.height + y) * item.width, item.width);
  }
  return dense;
}

// Whether an item of the input is read where it lies: rows of bytes without gaps, or planes of floats.
bool IsDense(const Dims& dims, const Pitches& pitch, bool bytes) {
  // With a single float plane, or a single row of bytes, whatever gap follows it is never reached,
  // so its pitch does not matter.
  if (dims.c == 1 && (!bytes || dims.h == 1)) return true;
  return bytes ? pitch.row == dims.w : pitch.plane == ptrdiff_t{dims.h} * dims.w;
}

// Whether an item of the output is written where it lies.
bool IsDirect(const Dims& dims, const Pitches& pitch, bool bytes) {
  return bytes ? pitch.row == dims.w : pitch.plane == ptrdiff_t{dims.h} * dims.w;
}

// Copies dense values into the planes of an item.
template <class T>
void SpreadItem(const T* dense, PlaneStack<T> item) {
  for (int c = 0; c < item.channels; ++c) {
    for (int y = 0; y < item.height; ++y)
      CopyRow(dense + (ptrdiff_t{c} * item.height + y) * item.width, item.row(c, y), item.width);
  }
}

// Where the M dense values of an output item go: the item itself, or a temporary of the scratch that Finish
// copies into the item's rows.
template <class T>
class DenseOutput {
 public:
  explicit DenseOutput(PlaneStack<T> item)
      : item_(item),
        direct_(IsDirect({1, item.channels, item.height, item.width}, {item.row_pitch, item.plane_pitch},
                         sizeof(T) == 1)) {}

  ptrdiff_t count() const { return ptrdiff_t{item_.channels} * item_.height * item_.width; }

  // False when the scratch is too small.
  bool Take(SizedScratch& scratch, size_t skip) {
    // `skip` is the part of the scratch already occupied by the dense input, which is still being
    // read while the output is written.
    if (!direct_) temporary_ = scratch.Take(count() * sizeof(T), skip);
    return direct_ || temporary_;
  }

  T* data() const { return direct_ ? item_.data : temporary_.template as<T>(); }

  void Finish() const {
    if (!direct_) SpreadItem<T>(data(), item_);
  }

 private:
  PlaneStack<T> item_;
  bool direct_;
  TempBuffer temporary_;
};

// A null bias stands for zeros, so the store functions need no separate form without one.
float BiasOf(const float* bias, ptrdiff_t index) { return bias ? bias[index] : 0.0f; }

// Each input row is a vector of its own and all rows share the weights and the bias. With an
// output width of 8, input row 2 and weight row 3 give y[2 * 8 + 3] = y[19], plus bias[3].
void RowWise(TensorView<const float> in, TensorView<float> out, const float* weights, const float* bias) {
  for (int n = 0; n < out.dims.n; ++n) {
    const float* const x = in.channel(n, 0);
    float* const y = out.channel(n, 0);
    DotProducts<Rounding::kSeparate>(
        in.dims.h, [&](int h) { return x + ptrdiff_t{h} * in.dims.w; }, out.dims.w,
        [&](int o) { return weights + ptrdiff_t{o} * in.dims.w; }, in.dims.w,
        [&](int h, int o, float sum) { y[ptrdiff_t{h} * out.dims.w + o] = BiasOf(bias, o) + sum; });
  }
}

// Items and outputs are taken four at a time: 5 items with 6 outputs make one 4 x 4 block, two of
// 4 x 1, one of 1 x 4 and two of 1 x 1, 30 sums in all. Planes here are 1 x 1, so each sum goes
// straight to the first value of its channel and padding in the output needs no temporary.
void Batched(const float* items, ptrdiff_t item_step, TensorView<float> out, const float* weights,
             const float* bias, ptrdiff_t k) {
  DotProducts<Rounding::kSeparate>(
      out.dims.n, [&](int n) { return items + n * item_step; }, out.dims.c,
      [&](int o) { return weights + o * k; }, k,
      [&](int n, int o, float sum) { *out.channel(n, o) = BiasOf(bias, o) + sum; });
}

struct FloatItemArgs {
  const float* input;  // dense, K values
  ptrdiff_t k;
  PlaneStack<float> output;
  SizedScratch* scratch;
  size_t skip;  // of the scratch, held by the dense input
  const float* weights;
  const float* bias;  // null for none
};

// The item is a single row against M rows of weights, so the sums come four outputs at a time and
// then singly. Too little scratch for the output returns kBadArgument, whereas callers return
// kNoMemory when the dense input does not fit.
KivoStatus mf_Kivo_InnerProduct_Neon_FL_assembly_Imp(const FloatItemArgs& args) {
  DenseOutput<float> y(args.output);
  if (!y.Take(*args.scratch, args.skip)) {
    Log({}, "[ERROR] malloc fail in FC: %d .\n", static_cast<int>(y.count() * sizeof(float)));
    return kBadArgument;
  }
  // Fused here, separate in the other two ways, so equal data can differ in the last bits between
  // them. Adding (1 + 2^-12)^2 to -(1 + 2^-11) gives 2^-24 fused, but 0 when the product is
  // rounded first.
  DotProducts<Rounding::kFused>(
      1, [&](int) { return args.input; }, static_cast<int>(y.count()),
      [&](int j) { return args.weights + j * args.k; }, args.k,
      [&](int, int j, float sum) { y.data()[j] = BiasOf(args.bias, j) + sum; });
  y.Finish();
  return kOk;
}

KivoStatus mf_Kivo_NEON_InnerProduct_FL_Run(const FloatItemArgs& args) {
  const KivoStatus status = mf_Kivo_InnerProduct_Neon_FL_assembly_Imp(args);
  if (Failed(status)) LogLine({}, "[ERROR] mf_Kivo_InnerProduct_Neon_FL.");
  return status;
}

KivoStatus mf_Kivo_InnerProduct_Float_OpEnv_Neon(Node node) {
  const auto& p = node.params<InnerProductLayerParams>();
  // The check for constants has to precede WayOf, which reads the weights' shape unconditionally.
  if (!HaveSameBatch(node.input(), node.output()) || node.constant_count() == 0) return kBadArgument;
  const FloatWay way = WayOf(node);
  const Needs needs = NeedsOf(node, way);
  const auto in = ViewOf<const float>(node.input());
  const auto out = ViewOf<float>(node.output());
  // WayOf does not compare heights, and RowWise writes one output row for each input row, so they
  // must be equal before it runs.
  if (way == FloatWay::kRowWise && in.dims.h != out.dims.h) return kBadArgument;
  if (!WeightCountIsRight(node, way, needs)) return kBadArgument;
  const float* const weights = node.constant_data<float>(kWeights);
  const float* const bias = needs.bias ? ConstantWith<float>(node, kBias, needs.rows) : nullptr;
  // A null bias means "none" further down, so one that is wanted but could not be had has to be
  // refused here.
  if (needs.bias && !bias) return kBadArgument;

  SizedScratch scratch(node);
  TempBuffer dense;
  // Taken at most once, at the size InnerProductScratchBytes charges for the whole batch. The
  // batched way fills all of it; the per-item way reuses its first K values for each item in turn.
  const auto take_dense = [&] {
    if (!dense) dense = scratch.Take(in.dims.n * needs.length * sizeof(float));
    return static_cast<bool>(dense);
  };
  const auto no_memory = [here = LogSite{}] {
    return Fail(here, "[ERROR] Failed to malloc in FC.", kNoMemory);
  };
  if (way == FloatWay::kRowWise) {
    RowWise(in, out, weights, bias);
  } else if (way == FloatWay::kBatched) {
    // Only the plane pitch is compared, even for one channel, and InnerProductScratchBytes repeats
    // this very test in place of IsDense. The two have to change together.
    const bool padded = ptrdiff_t{in.dims.h} * in.dims.w != in.pitch.plane;
    if (padded && !take_dense()) return no_memory();
    for (int n = 0; padded && n < in.dims.n; ++n) DenseItem(in, n, dense.as<float>() + n * needs.length);
    const float* const items = padded ? dense.as<float>() : in.data;
    // Copied items lie K values apart; items read in place keep the tensor's own item pitch, which
    // may be larger.
    Batched(items, padded ? needs.length : in.pitch.item, out, weights, bias, needs.length);
  } else {
    for (int n = 0; n < in.dims.n; ++n) {
      const bool padded = !IsDense(in.dims, in.pitch, false);
      if (padded && !take_dense()) return no_memory();
      const float* const x = padded ? DenseItem(in, n, dense.as<float>()) : in.channel(n, 0);
      const size_t skip = dense ? SizedScratch::Charge(in.dims.n * needs.length * sizeof(float)) : 0;
      const KivoStatus status =
          mf_Kivo_NEON_InnerProduct_FL_Run({x, needs.length, out.item(n), &scratch, skip, weights, bias});
      if (Failed(status)) return Fail({}, "[ERROR] mf_Kivo_NEON_InnerProduct_FL_Run_With_Thread.", status);
    }
  }
  // Runs after all items are finished and in their final place, since the activation works on the
  // output's planes and not on the dense temporaries.
  for (int n = 0; n < out.dims.n; ++n) {
    if (Failed(ApplyFusedActivation(node, p.activation, out.item(n))))
      return Fail({}, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in innerproduct.", kBadArgument);
  }
  return kOk;
}

// Sixteen, eight, then single bytes of the input against four rows of weights, in wrapping 32-bit sums.
struct ByteDot {
  uint8_t input_zero_point, weight_zero_point;

  // The widening subtraction wraps in 16 bits, and reading the result as signed restores the true
  // difference: 3 - 10 becomes 0xFFF9, which is -7. Differences lie in -255..255, so they fit.
  ZELTORA_ALWAYS_INLINE int16x8_t Centred(uint8x8_t q, uint8_t zero_point) const {
    return vreinterpretq_s16_u16(vsubl_u8(q, vdup_n_u8(zero_point)));
  }

  template <int kRows>
  std::array<int32_t, kRows> operator()(const uint8_t* x, const std::array<const uint8_t*, kRows>& w,
                                        ptrdiff_t k) const {
    std::array<int32x4_t, kRows> lanes;
    Unroll<kRows>([&](int r) ZELTORA_INLINE_LAMBDA { lanes[r] = vdupq_n_s32(0); });
    const auto add_eight = [&](uint8x8_t xs, ptrdiff_t at) ZELTORA_INLINE_LAMBDA {
      const int16x8_t a = Centred(xs, input_zero_point);
      Unroll<kRows>([&](int r) ZELTORA_INLINE_LAMBDA {
        const int16x8_t b = Centred(vld1_u8(w[r] + at), weight_zero_point);
        // Low and high halves go into the same four lanes, so lane 0 collects products 0 and 4 of
        // every eight. A product is at most 65025 in size, so up to 33025 of them cannot overflow
        // 32 bits; longer rows may wrap.
        lanes[r] = vmlal_high_s16(vmlal_s16(lanes[r], vget_low_s16(a), vget_low_s16(b)), a, b);
      });
    };
    ptrdiff_t i = 0;
    // With k = 27, one step takes bytes 0 to 15, the next block 16 to 23, and the scalar loop the
    // last three.
    for (; i + 16 <= k; i += 16) {
      const uint8x16_t xs = vld1q_u8(x + i);
      add_eight(vget_low_u8(xs), i);
      add_eight(vget_high_u8(xs), i + 8);
    }
    if (i + 8 <= k) {
      add_eight(vld1_u8(x + i), i);
      i += 8;
    }
    std::array<int32_t, kRows> sums;
    Unroll<kRows>([&](int r) ZELTORA_INLINE_LAMBDA { sums[r] = vaddvq_s32(lanes[r]); });
    for (; i < k; ++i) {
      const int32_t a = x[i] - input_zero_point;
      Unroll<kRows>([&](int r) ZELTORA_INLINE_LAMBDA {
        // The single bytes wrap just as the vector lanes do. Sums modulo 2^32 do not depend on
        // their order, so the split into lanes and tail leaves the result unchanged.
        sums[r] = WrappingAdd(sums[r], WrappingMul(a, w[r][i] - weight_zero_point));
      });
    }
    return sums;
  }
};

struct ByteItemArgs {
  const uint8_t* input;  // dense, K bytes
  ptrdiff_t k;
  PlaneStack<uint8_t> output;
  SizedScratch* scratch;
  size_t skip;
  const uint8_t* weights;
  const int32_t* bias;  // null for none
  ByteDot dot;
  Requantizer rule;
};

KivoStatus mf_Kivo_InnerProduct_Neon_Quant(const ByteItemArgs& args) {
  DenseOutput<uint8_t> y(args.output);
  const ptrdiff_t m = y.count();
  if (!y.Take(*args.scratch, args.skip)) {
    Log({}, "[ERROR] malloc fail in FC: %lu .\n", static_cast<unsigned long>(m));
    return kBadArgument;
  }
  // The bias joins the 32-bit sum before requantising, so it has to be in the scale of the
  // products, not of the output.
  const auto finish = [&](ptrdiff_t j, int32_t sum) {
    y.data()[j] = args.rule(args.bias ? WrappingAdd(sum, args.bias[j]) : sum);
  };
  ptrdiff_t j = 0;
  // Rows of weights lie k bytes apart. For M = 10, outputs 0 to 3 and 4 to 7 are made in blocks, 8
  // and 9 one by one.
  for (; j + 4 <= m; j += 4) {
    const uint8_t* const w = args.weights + j * args.k;
    const auto sums =
        args.dot.operator()<4>(args.input, {w, w + args.k, w + 2 * args.k, w + 3 * args.k}, args.k);
    for (int r = 0; r < 4; ++r) finish(j + r, sums[r]);
  }
  for (; j < m; ++j) finish(j, args.dot.operator()<1>(args.input, {args.weights + j * args.k}, args.k)[0]);
  y.Finish();
  return kOk;
}

KivoStatus mf_Kivo_NEON_InnerProduct_U8_Run(const ByteItemArgs& args) {
  const KivoStatus status = mf_Kivo_InnerProduct_Neon_Quant(args);
  if (Failed(status)) LogLine({}, "[ERROR] FC U8 Single Thread.");
  return status;
}

KivoStatus mf_Kivo_InnerProduct_Quant_OpEnv_Neon(Node node) {
  const auto& p = node.params<InnerProductLayerParams>();
  if (!HaveSameBatch(node.input(), node.output()) || !IsValidRequantShift(p.shift)) return kBadArgument;
  const auto in = ViewOf<const uint8_t>(node.input());
  const auto out = ViewOf<uint8_t>(node.output());
  const Shapes s = {in.dims, out.dims};
  // Also establishes that the weights exist, which the reads of their zero point and data below
  // rely on.
  if (!HasWeights(node, s.m() * s.k())) return kBadArgument;
  const int32_t* const bias = p.has_bias != 0 ? ConstantWith<int32_t>(node, kBias, s.m()) : nullptr;
  if (p.has_bias != 0 && !bias) return kBadArgument;

  SizedScratch scratch(node);
  TempBuffer dense;
  const ByteDot dot = {ZeroPointOf(node.input()), ZeroPointOf(node.constant(kWeights))};
  const Requantizer rule = {p.multiplier, p.shift, ZeroPointOf(node.output())};
  for (int n = 0; n < out.dims.n; ++n) {
    const PlaneStack<const uint8_t> item = in.item(n);
    const bool padded = !IsDense(in.dims, in.pitch, true);
    if (padded && !dense) {
      // Taken at the first padded item and kept. Each later item overwrites the first K bytes,
      // which is fine because an item is finished before the next is copied.
      dense = scratch.Take(in.dims.n * s.k());
      if (!dense) return Fail({}, "[ERROR] Failed to Malloc.", kNoMemory);
    }
    const uint8_t* const x = padded ? DenseItem(in, n, dense.as<uint8_t>()) : item.data;
    const size_t skip = dense ? SizedScratch::Charge(in.dims.n * s.k()) : 0;
    const KivoStatus status = mf_Kivo_NEON_InnerProduct_U8_Run(
        {x, s.k(), out.item(n), &scratch, skip, node.constant_data<uint8_t>(kWeights), bias, dot, rule});
    if (Failed(status)) return Fail({}, "[ERROR] mf_Kivo_NEON_InnerProduct_U8_Run_With_Thread.", status);
  }
  return kOk;
}

}  // namespace

// Has to mirror what the two forward functions take. Two float items of 3 x 4 x 5 with padded
// planes, going per item to padded outputs of 10 values, need Charge(480) + 2 * Charge(40) bytes.
// The row-wise way adds nothing, and the batched way only its dense input.
size_t InnerProductScratchBytes(Node node) {
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  const bool bytes = input.type == DataTypeCode::kUint8;
  if (!bytes && input.type != DataTypeCode::kFloat32) return 0;
  const size_t element = bytes ? 1 : sizeof(float);
  const Shapes s = {input.dims, output.dims};
  const Pitches in = PitchesOf(input), out = PitchesOf(output);
  const FloatWay way = bytes ? FloatWay::kPerItem : WayOf(node);
  size_t total = 0;
  if (way == FloatWay::kBatched ? in.plane != ptrdiff_t{s.in.h} * s.in.w
                                : way == FloatWay::kPerItem && !IsDense(s.in, in, bytes))
    total += SizedScratch::Charge(std::max(s.in.n, 0) * s.k() * element);
  if (way == FloatWay::kPerItem && !IsDirect(s.out, out, bytes))
    total += std::max(s.out.n, 0) * SizedScratch::Charge(s.m() * element);
  return total;
}

KivoStatus mf_Kivo_InnerProduct_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_InnerProduct_Float_OpEnv_Neon",
                         mf_Kivo_InnerProduct_Float_OpEnv_Neon(node));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_InnerProduct_Quant_OpEnv_Neon",
                         mf_Kivo_InnerProduct_Quant_OpEnv_Neon(node));
    default:  // passed over
      return kOk;
  }
}

}  // namespace zeltora::nn
