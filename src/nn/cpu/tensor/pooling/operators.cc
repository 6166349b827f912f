/*
 * Describes the pooling operators in one constant table; the two that pool also name an
 * environment layout and a function that sizes their scratch memory, while unpooling has neither.
 */
#include "nn/cpu/tensor/pooling/operators.h"

#include "nn/cpu/common/operator.h"

namespace zeltora::nn {
namespace {

constexpr EnvLayout kPoolingEnv = {.kept = Words(1, 2), .rebased = Words(1)};
constexpr EnvLayout kPooling3dEnv = {.size = 44, .kept = Words(2), .rebased = Words(1)};

constexpr OpDescriptor kOperators[] = {
    CpuOperator<OpCode::kCpuPooling, mf_Kivo_Pooling_Forward, kPoolingEnv>(
        PlanSizedScratch<PoolingScratchBytes>),
    CpuOperator<OpCode::kCpuPooling3d, mf_Kivo_Pooling3D_Forward, kPooling3dEnv>(
        PlanSizedScratch<Pooling3dScratchBytes>),
    CpuOperator<OpCode::kCpuUnpooling, mf_Kivo_Unpooling_Forward>(),
};

}  // namespace

// The span points at a constant with static lifetime, so it stays valid.
std::span<const OpDescriptor> CpuPoolingOperators() { return kOperators; }

}  // namespace zeltora::nn
