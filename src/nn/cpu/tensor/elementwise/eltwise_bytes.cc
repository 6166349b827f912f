#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/numeric.h"
#include "nn/cpu/tensor/elementwise/byte_lanes.h"
#include "nn/cpu/tensor/elementwise/eltwise_kernels.h"
#include "nn/cpu/tensor/elementwise/items.h"

namespace zeltora::nn {
namespace {

constexpr int kGroup = 8;

// Three inputs or more go through the accumulator by one of four rules. A rule says what eight elements
// start as, how an input's differences enter them, and which bytes they end as.
struct IntegerRule {
  using Lanes = Longs8;

  static Lanes Filled(int64_t x) { return {vdupq_n_s64(x), vdupq_n_s64(x), vdupq_n_s64(x), vdupq_n_s64(x)}; }
  static uint8x8_t Finish(Lanes sums, const QuantEltwiseArgs& args) {
    return Requantized(VectorScaledRequantizer(args.shift, args.output_zero_point), sums);
  }
};

struct IntegerSum : IntegerRule {
  static Lanes Start(int32_t, float) { return Filled(0); }
  static Lanes Step(Lanes sums, Words8 x, int32_t multiplier, float) {
    return Sum(sums, Product(x, multiplier));
  }
};

struct IntegerProduct : IntegerRule {
  static Lanes Start(int32_t multiplier, float) { return Filled(multiplier); }

  static Lanes Step(Lanes p, Words8 x, int32_t, float) {
    return {Times(p.a, vget_low_s32(x.low)), Times(p.b, vget_high_s32(x.low)),
            Times(p.c, vget_low_s32(x.high)), Times(p.d, vget_high_s32(x.high))};
  }

  // Modulo 2^64. There is no 64-bit multiply, so `p` is split into a signed low word and the rest.
  static int64x2_t Times(int64x2_t p, int32x2_t x) {
    const int32x2_t high = vmovn_s64(vrshrq_n_s64(p, 32));
    return vaddq_s64(vmull_s32(vmovn_s64(p), x), vshlq_n_s64(vmull_s32(high, x), 32));
  }
};

struct FloatRule {
  struct Lanes {
    float32x4_t low, high;
  };

  static Lanes Filled(float x) { return {vdupq_n_f32(x), vdupq_n_f32(x)}; }
  static uint8x8_t Finish(Lanes sums, const QuantEltwiseArgs& args) {
    const float32x4_t zero_point = vdupq_n_f32(args.output_zero_point), half = vdupq_n_f32(0.5f);
    return TruncateToBytes(vaddq_f32(vaddq_f32(sums.low, zero_point), half),
                           vaddq_f32(vaddq_f32(sums.high, zero_point), half));
  }
};

struct FloatSum : FloatRule {
  static Lanes Start(int32_t, float) { return Filled(0); }
  static Lanes Step(Lanes sums, Words8 x, int32_t, float factor) {
    return {vaddq_f32(sums.low, vmulq_n_f32(vcvtq_f32_s32(x.low), factor)),
            vaddq_f32(sums.high, vmulq_n_f32(vcvtq_f32_s32(x.high), factor))};
  }
};

struct FloatProduct : FloatRule {
  static Lanes Start(int32_t, float factor) { return Filled(factor); }
  static Lanes Step(Lanes p, Words8 x, int32_t, float) {
    return {vmulq_f32(p.low, vcvtq_f32_s32(x.low)), vmulq_f32(p.high, vcvtq_f32_s32(x.high))};
  }
};

// The accumulator's groups, at whatever address the scratch gives.
template <class Lanes>
struct Groups {
  std::byte* data;

  ZELTORA_ALWAYS_INLINE Lanes operator[](size_t group) const {
    Lanes lanes;
    std::memcpy(&lanes, data + group * sizeof(Lanes), sizeof(Lanes));
    return lanes;
  }
  ZELTORA_ALWAYS_INLINE void Set(size_t group, const Lanes& lanes) const {
    std::memcpy(data + group * sizeof(Lanes), &lanes, sizeof(Lanes));
  }
};

// `length` elements from element `first` of row y of plane c; `unit` is 2^-shift.
template <class Rule>
void AccumulateRun(const QuantEltwiseArgs& args, int c, int y, ptrdiff_t first, ptrdiff_t length,
                   float unit) {
  const ptrdiff_t whole = length / kGroup, rest = length % kGroup;
  const ptrdiff_t groups = DivCeil(length, ptrdiff_t{kGroup});
  const Groups<typename Rule::Lanes> sums = {static_cast<std::byte*>(args.accumulator)};
  const int32_t multiplier = args.inputs.front().multiplier;
  const typename Rule::Lanes start = Rule::Start(multiplier, static_cast<float>(multiplier) * unit);
  for (ptrdiff_t group = 0; group < groups; ++group) sums.Set(group, start);

  for (const QuantOperand input : args.inputs) {
    const float factor = static_cast<float>(input.multiplier) * unit;
    const auto enter = [&](ptrdiff_t group, uint8x8_t q) ZELTORA_INLINE_LAMBDA {
      sums.Set(group,
               Rule::Step(sums[group], Widened(Centred(q, input.zero_point)), input.multiplier, factor));
    };
    if (IsOneByOne(input.planes)) {
      for (ptrdiff_t group = 0; group < groups; ++group) enter(group, vdup_n_u8(*input.planes.channel(c)));
      continue;
    }
    const uint8_t* const in = input.planes.row(c, y) + first;
    for (ptrdiff_t group = 0; group < whole; ++group) enter(group, vld1_u8(in + group * kGroup));
    if (rest > 0) enter(whole, LoadFirstBytes<uint8x8_t>(in + whole * kGroup, rest));
  }

  uint8_t* const out = args.output.row(c, y) + first;
  for (ptrdiff_t group = 0; group < whole; ++group)
    vst1_u8(out + group * kGroup, Rule::Finish(sums[group], args));
  if (rest > 0) StoreFirstBytes(out + whole * kGroup, Rule::Finish(sums[whole], args), rest);
}

// As the kernels of two inputs: where every full input has the output's row pitch, a plane is one run over
// its rows and their padding; otherwise each row is a run of W bytes. Runs pass through the accumulator in
// pieces of the row that it holds.
template <class Integers, class Floats>
KivoStatus Accumulate(LogSite site, const QuantEltwiseArgs& args) {
  if (args.inputs.size() < 2)
    return Fail(site, "[ERROR] The number of inputs is less than 2.", KivoStatus::kBadArgument);
  const auto accumulate_run = args.accumulate_floats ? AccumulateRun<Floats> : AccumulateRun<Integers>;
  const float unit = std::ldexp(1.0f, -args.shift);
  const PlaneStack<uint8_t>& out = args.output;
  if (out.width <= 0) return KivoStatus::kOk;
  bool one_run = true;
  for (const QuantOperand input : args.inputs)
    one_run = one_run && (IsOneByOne(input.planes) || input.planes.row_pitch == out.row_pitch);
  const int runs = one_run ? 1 : out.height;
  const ptrdiff_t length = one_run ? ptrdiff_t{out.height} * out.row_pitch : out.width;
  const ptrdiff_t piece = AlignUp(out.width, kGroup);
  for (int c = 0; c < out.channels; ++c) {
    for (int y = 0; y < runs; ++y) {
      for (ptrdiff_t first = 0; first < length; first += piece)
        accumulate_run(args, c, y, first, std::min(piece, length - first), unit);
    }
  }
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_EltwiseMUL_Neon_Quant(const QuantEltwiseArgs& args) {
  if (args.inputs.size() != 2) return Accumulate<IntegerProduct, FloatProduct>({}, args);
  const QuantOperand a = args.inputs[0], b = args.inputs[1];
  const VectorRequantizer rule({a.multiplier, args.shift, args.output_zero_point});
  const auto multiply = [=](uint8x8_t x, uint8x8_t y) ZELTORA_INLINE_LAMBDA {
    return Requantized(rule, Product(Centred(x, a.zero_point), Centred(y, b.zero_point)));
  };
  MapItem(args.output, OnHalves(multiply), a.planes, b.planes);
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_EltwiseMUL_Inp1x1_Neon_Quant(const QuantEltwiseArgs& args) {
  if (args.inputs.size() != 2) return Accumulate<IntegerProduct, FloatProduct>({}, args);
  const size_t broadcast = IsOneByOne(args.inputs[1].planes) ? 1 : 0;
  const QuantOperand factors = args.inputs[broadcast], full = args.inputs[1 - broadcast];
  for (int c = 0; c < args.output.channels; ++c) {
    const int32_t multiplier =
        WrappingMul(args.inputs[0].multiplier, *factors.planes.channel(c) - factors.zero_point);
    const VectorRequantizer rule({multiplier, args.shift, args.output_zero_point});
    const auto multiply = [=](uint8x8_t x) ZELTORA_INLINE_LAMBDA {
      return Requantized(rule, Widened(Centred(x, full.zero_point)));
    };
    MapPlane(args.output.plane(c), OnHalves(multiply), full.planes.plane(c));
  }
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_EltwiseSum_Neon_Quant(const QuantEltwiseArgs& args) {
  if (args.inputs.size() != 2) return Accumulate<IntegerSum, FloatSum>({}, args);
  const QuantOperand a = args.inputs[0], b = args.inputs[1];
  const VectorScaledRequantizer rule(args.shift, args.output_zero_point);
  const auto add = [=](uint8x8_t x, uint8x8_t y) ZELTORA_INLINE_LAMBDA {
    return Requantized(rule, Sum(Product(Widened(Centred(x, a.zero_point)), a.multiplier),
                                 Product(Widened(Centred(y, b.zero_point)), b.multiplier)));
  };
  MapItem(args.output, OnHalves(add), a.planes, b.planes);
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_EltwiseTask_Qua(uint32_t, uint32_t, QuantEltwiseKernel kernel,
                                   const QuantEltwiseArgs& args) {
  kernel(args);
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
