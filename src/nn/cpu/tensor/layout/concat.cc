// Concat: each input is one box of the output, behind the previous ones along the axis. Float outputs may
// then pass through the fused activation; uint8 inputs are requantised into the output's scale as they move.
#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "71d9f2a04be84c3c95a61e0d3f8b27c6";

// Every input goes to PartsFit as a part of the output. Their extents along the axis may add up to
// less than the output's, but not to more.
bool ShapesFit(Node node, int axis) {
  const TensorRecord& out = node.output();
  // A uint8 input reads its own entry of the parameters' multipliers, so the input count is
  // bounded before ConcatBytes indexes them. Floats use no such table and get no bound.
  const uint32_t most = out.type == DataTypeCode::kUint8 ? kMaxRequantizedInputs : UINT32_MAX;
  return node.input_count() <= most &&
         PartsFit(out, axis, node.input_count(),
                  [node](uint32_t i) -> const TensorRecord& { return node.input(i); });
}

// Moves input i to `offset` along the axis of the output; returns the next offset.
template <class T, class Move>
int JoinInputs(Node node, int axis, Move move) {
  const auto out = ViewOf<T>(node.output());
  // Offsets count positions along the axis, and this step turns them into elements. Joining 3 and
  // then 5 channels puts the second input at 3 channel pitches and returns 8.
  const ptrdiff_t step = StepsOf(out)[axis];
  int offset = 0;
  for (uint32_t i = 0; i < node.input_count(); ++i) {
    const auto in = ViewOf<const T>(node.input(i));
    // The box takes its batch extent from the output, so an input of 4 items joined into an output
    // of 2 gives only its first 2.
    move(i, in.data, out.data + offset * step, BoxBetween(PartExtents(in.dims, out.dims), in, out));
    offset += in.dims[axis];
  }
  return offset;
}

KivoStatus mf_Kivo_ConcatCommon_Neon_FL(Node node, int axis) {
  if (!ShapesFit(node, axis)) return Fail({}, "[ERROR]: mf_Kivo_Concat_Neon_FL for Channel.", kBadArgument);
  JoinInputs<float>(node, axis, [](uint32_t, const float* from, float* to, const MoveBox& box) {
    StridedMove(from, to, box);
  });
  const FusedActivation activation = node.params<ConcatLayerParams>().activation;
  const auto out = ViewOf<float>(node.output());
  // The activation must wait until all inputs are joined, since each call covers a whole batch
  // item of the output.
  for (int n = 0; n < out.dims.n; ++n) {
    if (Failed(ApplyFusedActivation(node, activation, out.item(n))))
      return Fail({}, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in concat.", kBadArgument);
  }
  return kOk;
}

KivoStatus ConcatBytes(Node node, int axis) {
  const ConcatLayerParams& p = node.params<ConcatLayerParams>();
  if (!ShapesFit(node, axis) || !IsValidRequantShift(p.shift))
    return Fail(kTag, "[ERROR] The tensors of a uint8 concat do not fit.", kBadArgument);
  const uint8_t out_zero_point = ZeroPointOf(node.output());
  JoinInputs<uint8_t>(node, axis, [&](uint32_t i, const uint8_t* from, uint8_t* to, const MoveBox& box) {
    // Inputs share the shift and the output zero point but differ in multiplier and zero point.
    // With m / 2^s = 0.5, an input zero point of 10 and an output one of 5, byte 30 becomes 5 + 20
    // * 0.5 = 15.
    const Requantizer rule = {p.multipliers[i], p.shift, out_zero_point};
    RequantizingMove(from, to, box, rule, ZeroPointOf(node.input(i)));
  });
  return kOk;
}

}  // namespace

KivoStatus mf_Kivo_Concat_Forward(Node node) {
  const ConcatLayerParams& p = node.params<ConcatLayerParams>();
  const int32_t axis = p.axis;
  // This must precede any use of the axis as an index into steps and dims. Batch and depth joins
  // are refused.
  if (axis < kAxisC || axis > kAxisW) {
    Log(kTag, "[ERROR] The unsupported axis of concat (%d).\n", axis);
    return kUnsupported;
  }
  const DataTypeCode type = node.input().type;
  if (!IsFloatOrByte(type)) return kOk;  // passed over
  if (p.append_constant == 1 || (node.input_count() == 1 && node.constant_count() > 0))
    return Fail(kTag, "[ERROR] Concat cannot append a constant.", kUnsupported);
  if (type == DataTypeCode::kUint8) return ConcatBytes(node, axis);
  return LogIfFailed(kTag, "[ERROR]: mf_Kivo_ConcatCommon_Neon_FL", mf_Kivo_ConcatCommon_Neon_FL(node, axis));
}

}  // namespace zeltora::nn
