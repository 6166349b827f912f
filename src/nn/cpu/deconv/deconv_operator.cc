/*
 * Registers the CPU DeConv operator, plans its scratch and sends each run to the float or the
 * uint8 half. PlanDeconv stores the workspace offsets in the node's DeconvEnv, where the float
 * half finds them again at run time. The data check comes before the dispatch, so a node that
 * fails it reaches neither half.
 */
#include "nn/cpu/deconv/deconv_operator.h"

#include "nn/core/log.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/tensor_checks.h"

namespace zeltora::nn {
namespace {

constexpr char kTag[] = "a3f0c9d26e1b4857b0d4e6c2f91a7358";

void PlanDeconv(Node node, ScratchPlanner& planner) {
  const bool quantized = node.input().type == DataTypeCode::kUint8;
  const DeconvScratchBytes bytes = quantized ? QuantDeconvScratchBytes(node) : FloatDeconvScratchBytes(node);
  DeconvEnv& env = node.env<DeconvEnv>();
  env.scratch = planner.Reserve(bytes.kernel);
  env.plain_scratch = planner.Reserve(bytes.plain);
  // A size of 0 bypasses Charge and stays 0; otherwise the same charged size is reserved here and
  // recorded beside the offset.
  env.table_scratch = planner.Reserve(bytes.table == 0 ? 0 : SizedScratch::Charge(bytes.table));
  env.table_scratch_size = static_cast<uint32_t>(bytes.table == 0 ? 0 : SizedScratch::Charge(bytes.table));
  env.work_scratch = planner.Reserve(bytes.work == 0 ? 0 : SizedScratch::Charge(bytes.work));
  env.work_scratch_size = static_cast<uint32_t>(bytes.work == 0 ? 0 : SizedScratch::Charge(bytes.work));
}

// Words count the 4-byte fields of DeconvEnv: plain_scratch at byte 12 is word 3. Words 5 and 7
// are sizes, so they are kept but not rebased.
constexpr EnvLayout kEnv = {
    .size = sizeof(DeconvEnv), .kept = Words(2, 3, 4, 5, 6, 7), .rebased = Words(1, 2, 3, 4, 6)};

constexpr OpDescriptor kOperators[] = {
    CpuOperator<OpCode::kCpuDeconv, mf_Kivo_DeConv_Forward, kEnv>(PlanDeconv),
};

}  // namespace

std::span<const OpDescriptor> CpuDeconvOperators() { return kOperators; }

KivoStatus mf_Kivo_DeConv_Forward(Node node) {
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  if (const KivoStatus status = CheckConvData(node, kTag); Failed(status)) return status;
  // A float input with a uint8 output, or the reverse, matches neither test and ends as
  // kUnsupported.
  if (HoldsPlanes(input, DataTypeCode::kFloat32) && HoldsPlanes(output, DataTypeCode::kFloat32))
    return mf_Kivo_DeConv_FLOAT_OpEnv_KnlSlide(node);
  if (HoldsPlanes(input, DataTypeCode::kUint8) && HoldsPlanes(output, DataTypeCode::kUint8))
    return mf_Kivo_DeConv_Quant_OpEnv_KnlSlide(node);
  return Fail(kTag, "Error: Unsupported data element type.", KivoStatus::kUnsupported);
}

}  // namespace zeltora::nn
