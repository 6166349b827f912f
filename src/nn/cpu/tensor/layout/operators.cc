/*
 * Builds the constant table that ties each layout operation code to its forward function and,
 * where given, to an environment layout and hooks for memory planning. CpuLayoutOperators is the
 * one way out of this table, whose entries are all fixed at compile time. Forward functions do the
 * moving later, when they are called with a node.
 */
#include "nn/cpu/tensor/layout/operators.h"

#include "nn/cpu/common/operator.h"

namespace zeltora::nn {
namespace {

// Sizes are in bytes, with 4 to a word.
constexpr EnvLayout kCodeOnly = {.size = 4};
constexpr EnvLayout kScratchWord = {.size = 8};
constexpr EnvLayout kTenWords = {.size = 40};
// The network brings the tables' offsets.
constexpr EnvLayout kBilinearEnv = {.size = 40, .kept = Words(1, 2, 3, 4, 5, 6, 7, 8, 9)};

// Reshape3D shares Reshape's rebase hook but plans no scratch, because its forward copies straight
// from input to output.
constexpr OpDescriptor kOperators[] = {
    CpuOperator<OpCode::kCpuConcat, mf_Kivo_Concat_Forward>(),
    CpuOperator<OpCode::kCpuFlatten, mf_Kivo_Flatten_Forward, kCodeOnly>(),
    CpuOperator<OpCode::kCpuPermute, mf_Kivo_Permute_Forward, kCodeOnly>(),
    CpuOperator<OpCode::kCpuReshape, mf_Kivo_Reshape_Forward, kScratchWord>(PlanScratch<ReshapeScratchBytes>,
                                                                            mf_Kivo_Reshape_RebaseScratch),
    CpuOperator<OpCode::kCpuSlice, mf_Kivo_Slice_Forward, kCodeOnly>(),
    CpuOperator<OpCode::kCpuUpSample, mf_Kivo_UpSample_Forward, kCodeOnly>(),
    CpuOperator<OpCode::kCpuShuffleChannel, mf_Kivo_ShuffleChannel_Forward, kCodeOnly>(),
    CpuOperator<OpCode::kCpuResizeBilinear, mf_Kivo_ResizeBilinear_Forward, kBilinearEnv>(PlanBilinearTables),
    CpuOperator<OpCode::kCpuResizeNearestNeighbor, mf_Kivo_ResizeNearestNeighbor_Forward>(),
    CpuOperator<OpCode::kCpuTranspose, mf_Kivo_Transpose_Forward, kTenWords>(),
    CpuOperator<OpCode::kCpuDepthToSpace, mf_Kivo_DepthToSpace_Forward>(),
    CpuOperator<OpCode::kCpuShuffleChannelConcat, mf_Kivo_ShuffleChannelConcat_Forward>(),
    CpuOperator<OpCode::kCpuTile, mf_Kivo_Tile_Forward>(),
    CpuOperator<OpCode::kCpuReshape3d, mf_Kivo_Reshape3D_Forward, kScratchWord>(
        nullptr, mf_Kivo_Reshape_RebaseScratch),
    CpuOperator<OpCode::kCpuTranspose3d, mf_Kivo_Transpose3D_Forward, kTenWords>(),
};

}  // namespace

// The span views static storage, so it stays valid and the caller frees nothing.
std::span<const OpDescriptor> CpuLayoutOperators() { return kOperators; }

}  // namespace zeltora::nn
