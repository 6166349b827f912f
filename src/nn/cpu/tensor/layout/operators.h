// The CPU operators that move elements without computing new values: reshapes, transposes, joins, splits,
// repetitions, channel shuffles and resampling.
#pragma once

#include <cstddef>
#include <span>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

std::span<const OpDescriptor> CpuLayoutOperators();

// New shapes for the same elements in the same order, and between planar and five-dimensional layouts.
KivoStatus mf_Kivo_Reshape_Forward(Node node);
KivoStatus mf_Kivo_Flatten_Forward(Node node);
KivoStatus mf_Kivo_Reshape3D_Forward(Node node);
size_t ReshapeScratchBytes(Node node);
KivoStatus mf_Kivo_Reshape_RebaseScratch(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node,
                                         Ref<MemoryPlan> plan);

// Reordered axes.
KivoStatus mf_Kivo_Permute_Forward(Node node);
KivoStatus mf_Kivo_Transpose_Forward(Node node);
KivoStatus mf_Kivo_Transpose3D_Forward(Node node);

// Joins along an axis, and the splits that undo them.
KivoStatus mf_Kivo_Concat_Forward(Node node);
KivoStatus mf_Kivo_Slice_Forward(Node node);
KivoStatus mf_Kivo_ShuffleChannel_Forward(Node node);
KivoStatus mf_Kivo_ShuffleChannelConcat_Forward(Node node);

// Repetitions, and channels moved into blocks of pixels.
KivoStatus mf_Kivo_Tile_Forward(Node node);
KivoStatus mf_Kivo_DepthToSpace_Forward(Node node);

// Planes resampled to the output's size.
KivoStatus mf_Kivo_ResizeBilinear_Forward(Node node);
KivoStatus mf_Kivo_ResizeNearestNeighbor_Forward(Node node);
KivoStatus mf_Kivo_UpSample_Forward(Node node);
size_t BilinearTableBytes(Node node);
void PlanBilinearTables(Node node, ScratchPlanner& planner);

}  // namespace zeltora::nn
