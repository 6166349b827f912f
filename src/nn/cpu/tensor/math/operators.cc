/*
 * Ties each operator code of this group to its forward function, the layout of its environment and
 * the planner of its scratch memory. The planners are built from the byte counting functions
 * declared in the header, so a forward function must use no more scratch than its counting
 * function returns for the same node. Other code reaches the table through one accessor.
 */
#include "nn/cpu/tensor/math/operators.h"

#include "nn/cpu/common/operator.h"

namespace zeltora::nn {
namespace {

constexpr EnvLayout kInnerProductEnv = {.size = 36, .kept = Words(1, 2), .rebased = Words(1)};
constexpr EnvLayout kKeptScratch = {.size = 40, .kept = Words(1), .rebased = Words(1)};
constexpr EnvLayout kShortKeptScratch = {.size = 36, .kept = Words(1), .rebased = Words(1)};
constexpr EnvLayout kTwoScratches = {.size = 44, .rebased = Words(1, 2)};
// Differs from kTwoScratches only in that both words are also listed as kept.
constexpr EnvLayout kTwoKeptScratches = {.size = 44, .kept = Words(1, 2), .rebased = Words(1, 2)};
constexpr EnvLayout kDetectionEnv = {.size = 44, .kept = Words(2), .rebased = Words(1, 2)};

// Operators without scratch have neither layout nor planner. MaxSelectNorm passes one function
// twice, as its maxima and sums are lines of equal length.
constexpr OpDescriptor kOperators[] = {
    CpuOperator<OpCode::kCpuInnerProduct, mf_Kivo_InnerProduct_Forward, kInnerProductEnv>(
        PlanSizedScratch<InnerProductScratchBytes>),
    CpuOperator<OpCode::kCpuMatMul, mf_Kivo_MatMul_Forward, kKeptScratch>(PlanScratch<MatMulScratchBytes>),
    CpuOperator<OpCode::kCpuSoftmax, mf_Kivo_Softmax_Forward, kTwoScratches>(
        PlanTwoScratches<SoftmaxMaximaBytes, SoftmaxSumsBytes>),
    CpuOperator<OpCode::kCpuInstanceNorm, mf_Kivo_InstanceNorm_Forward, kTwoKeptScratches>(
        PlanTwoScratches<InstanceNormMeansBytes, InstanceNormFactorsBytes>),
    CpuOperator<OpCode::kCpuNormalize, mf_Kivo_Normalize_Forward>(),
    CpuOperator<OpCode::kCpuNormalizeNn, mf_Kivo_NormalizeNN_Forward, kShortKeptScratch>(
        PlanScratch<NormalizeNnScratchBytes>),
    CpuOperator<OpCode::kCpuMaxSelectNorm, mf_Kivo_MaxSelectNorm_Forward, kTwoKeptScratches>(
        PlanTwoScratches<MaxSelectNormLineBytes, MaxSelectNormLineBytes>),
    CpuOperator<OpCode::kCpuReduction, mf_Kivo_Reduction_Forward>(),
    CpuOperator<OpCode::kCpuPriorBox, mf_Kivo_PriorBox_Forward>(),
    CpuOperator<OpCode::kCpuDetectionOutput, mf_Kivo_DetectionOutput_Forward, kDetectionEnv>(
        PlanTwoScratches<DetectionWorkBytes, DetectionAreaBytes>),
};

}  // namespace

// The table has static storage, so the span stays valid.
std::span<const OpDescriptor> CpuMathOperators() { return kOperators; }

}  // namespace zeltora::nn
