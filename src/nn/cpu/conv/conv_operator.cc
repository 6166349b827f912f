/*
 * Plans the workspace memory of a convolution and sends each call to its float or its uint8 half.
 * The planner callback sizes the scratch for the half that the input's type selects and records it
 * in the ConvEnv, where the forward path finds it later. The forward checks the node's data first,
 * then dispatches on the types of both tensors.
 */
#include "nn/cpu/conv/conv_operator.h"

#include "nn/core/layers/window_params.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/tensor_checks.h"

namespace zeltora::nn {
namespace {

constexpr char kTag[] = "5c1e7a90d43b48f2a6e08b7d19c3f564";

void PlanConv(Node node, ScratchPlanner& planner) {
  const bool quantized = node.input().type == DataTypeCode::kUint8;
  const size_t bytes = quantized ? QuantConvScratchBytes(node) : FloatConvScratchBytes(node);
  ConvEnv& env = node.env<ConvEnv>();
  env.scratch = planner.Reserve(bytes);
  env.scratch_size = static_cast<uint32_t>(bytes);
  // Index 3 is the shifts, so a per-channel layer needs at least four constants before either
  // reference is recorded.
  if (quantized && node.params<ConvLayerParams>().per_channel == 1 &&
      node.constant_count() > kConvShiftsConstant) {
    env.multipliers = node.net().RefOf(node.constant(kConvMultipliersConstant));
    env.shifts = node.net().RefOf(node.constant(kConvShiftsConstant));
  }
}

constexpr OpDescriptor kOperators[] = {
    CpuOperator<OpCode::kCpuConv, mf_Kivo_Conv_Forward,
                EnvLayout{.size = sizeof(ConvEnv), .kept = Words(4), .rebased = Words(1)}>(PlanConv),
};

}  // namespace

std::span<const OpDescriptor> CpuConvOperators() { return kOperators; }

KivoStatus mf_Kivo_Conv_Forward(Node node) {
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  if (const KivoStatus status = CheckConvData(node, kTag); Failed(status)) return status;
  // Both tensors must agree: float32 input with uint8 output matches neither branch and ends as an
  // unsupported type, as does a kNcdhw tensor.
  if (HoldsPlanes(input, DataTypeCode::kFloat32) && HoldsPlanes(output, DataTypeCode::kFloat32)) {
    return LogIfFailed(kTag, "[ERROR] mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide",
                       mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide(node));
  }
  if (HoldsPlanes(input, DataTypeCode::kUint8) && HoldsPlanes(output, DataTypeCode::kUint8)) {
    return LogIfFailed(kTag, "[ERROR] mf_Kivo_Conv_Quant_OpEnv_KnlSlide",
                       mf_Kivo_Conv_Quant_OpEnv_KnlSlide(node));
  }
  return UnsupportedDataType(kTag);
}

}  // namespace zeltora::nn
