/*
 * Builds the constant table that describes Input and Output as CPU operators, each with a prepare
 * step of its own and both with the same io_refresh.
 */
#include "nn/cpu/image/io_operators.h"

#include "nn/cpu/common/operator.h"

namespace zeltora::nn {
namespace {

constexpr OpDescriptor AsIoOperator(OpDescriptor descriptor, OpDescriptor::RunSlot prepare) {
  descriptor.prepare = prepare;
  descriptor.io_refresh = mf_Kivo_OpReturnZero;
  return descriptor;
}

// Input alone gets a creation hook, for its prepare step reads what KeepPlannedDims stored.
constexpr OpDescriptor kOperators[] = {
    AsIoOperator(CpuOperator<OpCode::kCpuInput, Input_OpEnv_Neon>(nullptr, KeepPlannedDims),
                 AsRunSlot<mf_Kivo_Input_Prepare>),
    AsIoOperator(CpuOperator<OpCode::kCpuOutput, Output_OpEnv_Neon>(), AsRunSlot<mf_Kivo_Output_Prepare>),
};

}  // namespace

std::span<const OpDescriptor> CpuIoOperators() { return kOperators; }

}  // namespace zeltora::nn
