#include <algorithm>
#include <utility>

#include "nn/cpu/tensor/elementwise/eltwise_kernels.h"
#include "nn/cpu/tensor/elementwise/items.h"

namespace zeltora::nn {
namespace {

struct Multiply {
  static constexpr float kStart = 1;
  float32x4_t operator()(float32x4_t a, float32x4_t b) const { return vmulq_f32(a, b); }
};

struct Add {
  static constexpr float kStart = 0;
  float32x4_t operator()(float32x4_t a, float32x4_t b) const { return vaddq_f32(a, b); }
};

struct Larger {
  float32x4_t operator()(float32x4_t a, float32x4_t b) const { return vmaxq_f32(a, b); }
};

// What an input gives to one output plane.
struct Operand {
  const float* data;
  bool one_value;
  ptrdiff_t row_pitch = 0;
};

Operand OperandFor(const EltwiseArgs& args, size_t index, int channel) {
  const PlaneStack<const float>& input = args.inputs[index];
  const int block = std::max(args.output.channels / input.channels, 1);  // above 1 for channel blocks only
  return {input.channel(channel / block), IsOneByOne(input), input.row_pitch};
}

template <class Op>
void CombineRuns(Operand a, Operand b, float* out, ptrdiff_t count) {
  if (a.one_value) std::swap(a, b);
  if (!b.one_value) return MapRun(out, count, Op(), a.data, b.data);
  const float32x4_t value = vdupq_n_f32(*b.data);
  if (!a.one_value)
    return MapRun(
        out, count, [value](float32x4_t x) { return Op()(x, value); }, a.data);
  std::fill_n(out, count, vgetq_lane_f32(Op()(vdupq_n_f32(*a.data), value), 0));
}

// Every element takes the same steps wherever it lies, so padded rows go one by one.
template <class Op>
void Combine(Operand a, Operand b, const PlaneStack<float>& output, float* out) {
  const auto dense = [&](const Operand& o) { return o.one_value || o.row_pitch == output.width; };
  if (output.dense_rows() && dense(a) && dense(b)) return CombineRuns<Op>(a, b, out, AreaOf(output));
  for (int y = 0; y < output.height; ++y) {
    const auto row = [y](Operand o) {
      if (!o.one_value) o.data += y * o.row_pitch;
      return o;
    };
    CombineRuns<Op>(row(a), row(b), out + y * output.row_pitch, output.width);
  }
}

// `operand(input index, output channel)` gives an Operand.
template <class Op, class OperandSource>
KivoStatus Fold(const EltwiseArgs& args, OperandSource operand) {
  if (args.inputs.size() < 2) return KivoStatus::kBadArgument;
  const PlaneStack<float>& output = args.output;
  for (int c = 0; c < output.channels; ++c) {
    float* const out = output.channel(c);
    for (size_t index = 1; index < args.inputs.size(); ++index) {
      Combine<Op>(index == 1 ? operand(0, c) : Operand{out, false, output.row_pitch}, operand(index, c),
                  output, out);
    }
  }
  return KivoStatus::kOk;
}

template <class Op>
KivoStatus Fold(const EltwiseArgs& args) {
  return Fold<Op>(args, [&](size_t index, int c) { return OperandFor(args, index, c); });
}

// The start shows only in the sign of a zero, so it is enough to combine it with the broadcast values.
template <class Op>
KivoStatus FoldFromStart(const EltwiseArgs& args) {
  const PlaneStack<float>& out = args.output;
  for (int c = 0; c < out.channels; ++c) std::fill(out.row(c, out.height), out.channel(c + 1), Op::kStart);
  float values[kMaxEltwiseInputs];
  return Fold<Op>(args, [&](size_t index, int c) {
    const Operand operand = OperandFor(args, index, c);
    if (!operand.one_value) return operand;
    values[index] = vgetq_lane_f32(Op()(vdupq_n_f32(Op::kStart), vdupq_n_f32(*operand.data)), 0);
    return Operand{&values[index], true};
  });
}

template <class Op>
KivoStatus CombineWithConstant(const EltwiseArgs& args) {
  for (int c = 0; c < args.output.channels; ++c)
    Combine<Op>(OperandFor(args, 0, c), {args.per_channel + c, true}, args.output, args.output.channel(c));
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_EltwiseMUL_Neon_FL(const EltwiseArgs& args) { return Fold<Multiply>(args); }
KivoStatus mf_Kivo_EltwiseMUL_Inp1x1_Neon_FL(const EltwiseArgs& args) {
  return FoldFromStart<Multiply>(args);
}
KivoStatus mf_Kivo_EltwiseMULConst_Neon_FL(const EltwiseArgs& args) {
  return CombineWithConstant<Multiply>(args);
}

KivoStatus mf_Kivo_EltwiseSum_Neon_FL(const EltwiseArgs& args) {
  return LogIfFailed({}, "[ERROR] The number of input.", Fold<Add>(args));
}
KivoStatus mf_Kivo_EltwiseSum_Inp1x1_Neon_FL(const EltwiseArgs& args) { return FoldFromStart<Add>(args); }
KivoStatus mf_Kivo_EltwiseSumConst_Neon_FL(const EltwiseArgs& args) { return CombineWithConstant<Add>(args); }

KivoStatus mf_Kivo_EltwiseMax_Neon_FL(const EltwiseArgs& args) { return Fold<Larger>(args); }

KivoStatus mf_Kivo_EltwiseTask_FL(uint32_t, uint32_t, EltwiseKernel kernel, const EltwiseArgs& args) {
  kernel(args);
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
