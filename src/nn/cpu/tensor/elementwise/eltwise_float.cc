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
};

Operand OperandFor(const EltwiseArgs& args, size_t index, int channel) {
  const PlaneStack<const float>& input = args.inputs[index];
  const int block = std::max(args.output.channels / input.channels, 1);  // above 1 for channel blocks only
  return {input.channel(channel / block), IsOneByOne(input)};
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

// Every element takes the same steps wherever it lies, so padded rows go one by one. `a_pitch` and `b_pitch`
// step the rows of an operand that is not one value. Out of line, so that the loops around it compile as
// those of dense planes.
template <class Op>
[[gnu::noinline]] void CombineRows(Operand a, ptrdiff_t a_pitch, Operand b, ptrdiff_t b_pitch,
                                   const PlaneStack<float>& output, float* out) {
  for (int y = 0; y < output.height; ++y) {
    const auto row = [y](Operand o, ptrdiff_t pitch) {
      if (!o.one_value) o.data += y * pitch;
      return o;
    };
    CombineRuns<Op>(row(a, a_pitch), row(b, b_pitch), out + y * output.row_pitch, output.width);
  }
}

// Whether each plane of the output and of every input that is not one value is one run.
bool AllRowsDense(const EltwiseArgs& args) {
  const PlaneStack<float>& output = args.output;
  return output.dense_rows() && std::ranges::all_of(args.inputs, [&](const PlaneStack<const float>& input) {
           return IsOneByOne(input) || input.row_pitch == output.width;
         });
}

// As Fold, on planes with padded rows.
template <class Op, class OperandSource>
KivoStatus FoldRows(const EltwiseArgs& args, OperandSource operand) {
  const PlaneStack<float>& output = args.output;
  for (int c = 0; c < output.channels; ++c) {
    float* const out = output.channel(c);
    for (size_t index = 1; index < args.inputs.size(); ++index) {
      const bool first = index == 1;
      CombineRows<Op>(first ? operand(0, c) : Operand{out, false},
                      first ? args.inputs[0].row_pitch : output.row_pitch, operand(index, c),
                      args.inputs[index].row_pitch, output, out);
    }
  }
  return KivoStatus::kOk;
}

// `operand(input index, output channel)` gives an Operand.
template <class Op, class OperandSource>
KivoStatus Fold(const EltwiseArgs& args, OperandSource operand) {
  if (args.inputs.size() < 2) return KivoStatus::kBadArgument;
  if (!AllRowsDense(args)) return FoldRows<Op>(args, operand);
  const ptrdiff_t count = AreaOf(args.output);
  for (int c = 0; c < args.output.channels; ++c) {
    float* const out = args.output.channel(c);
    for (size_t index = 1; index < args.inputs.size(); ++index)
      CombineRuns<Op>(index == 1 ? operand(0, c) : Operand{out, false}, operand(index, c), out, count);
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
  const bool dense = AllRowsDense(args);
  for (int c = 0; c < args.output.channels; ++c) {
    const Operand input = OperandFor(args, 0, c), constant = {args.per_channel + c, true};
    if (dense) {
      CombineRuns<Op>(input, constant, args.output.channel(c), AreaOf(args.output));
    } else {
      CombineRows<Op>(input, args.inputs[0].row_pitch, constant, 0, args.output, args.output.channel(c));
    }
  }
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
