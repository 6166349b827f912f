/*
 * Ties each elementwise operator code to its forward function in a table built at compile time,
 * together with the layout of its environment and, for Eltwise, Eltwise3D and MaxSelect, a
 * function that plans scratch memory. The public function hands the table out as a span; nothing
 * here runs an operator.
 */
#include "nn/cpu/tensor/elementwise/operators.h"

#include "nn/cpu/common/operator.h"

namespace zeltora::nn {
namespace {

constexpr EnvLayout kCodeOnly = {.size = 4};
constexpr EnvLayout kEltwiseEnv = {.size = 40, .kept = Words(2), .rebased = Words(1)};
constexpr EnvLayout kUnusedScratch = {.size = 40, .kept = Words(1)};
// Adds rebased words to kUnusedScratch. PassThrough shares this layout with MaxSelect but plans no
// scratch.
constexpr EnvLayout kKeptScratch = {.size = 40, .kept = Words(1), .rebased = Words(1)};

constexpr OpDescriptor kOperators[] = {
    CpuOperator<OpCode::kCpuEltwise, mf_Kivo_Eltwise_Forward, kEltwiseEnv>(PlanScratch<EltwiseScratchBytes>),
    CpuOperator<OpCode::kCpuEltwise3d, mf_Kivo_Eltwise3D_Forward, kEltwiseEnv>(
        PlanSizedScratch<EltwiseScratchBytes>),
    CpuOperator<OpCode::kCpuAxpy, mf_Kivo_Axpy_Forward>(),
    CpuOperator<OpCode::kCpuScale, mf_Kivo_Scale_Forward, kUnusedScratch>(),
    CpuOperator<OpCode::kCpuRelu, mf_Kivo_ReLU_Forward>(),
    CpuOperator<OpCode::kCpuRelu6, mf_Kivo_ReLU6_Forward, EnvLayout{.size = 40}>(),
    CpuOperator<OpCode::kCpuPrelu, mf_Kivo_PReLU_Forward, kCodeOnly>(),
    CpuOperator<OpCode::kCpuClamp, mf_Kivo_Clamp_Forward, kUnusedScratch>(),
    CpuOperator<OpCode::kCpuHardSwish, mf_Kivo_HardSwish_Forward>(),
    CpuOperator<OpCode::kCpuSigmoid, mf_Kivo_Sigmoid_Forward, kCodeOnly>(),
    CpuOperator<OpCode::kCpuTanh, mf_Kivo_TanH_Forward>(),
    CpuOperator<OpCode::kCpuMaxSelect, mf_Kivo_MaxSelect_Forward, kKeptScratch>(
        PlanScratch<MaxSelectScratchBytes>),
    CpuOperator<OpCode::kCpuEqualSelect, mf_Kivo_EqualSelect_Forward>(),
    CpuOperator<OpCode::kCpuIdentity, mf_Kivo_Identity_Forward>(),
    CpuOperator<OpCode::kCpuPassThrough, mf_Kivo_PassThrough_Forward, kKeptScratch>(),
};

}  // namespace

// The span points into an array with static storage, so it stays valid for the whole program.
std::span<const OpDescriptor> CpuElementwiseOperators() { return kOperators; }

}  // namespace zeltora::nn
