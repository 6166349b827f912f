// The operators that move elements between layouts: reshaping, permuting, moving blocks between depth, space
// and batch, shuffling, tiling, expanding and gathering. Each runs one kernel.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// Which kernel a Transpose runs, as the writer chose it.
enum class TransposeKernel : int32_t {
  kLayerGrid = 0,  // swaps two axes of layers, whose extents are the node's
  kPlane = 1,      // swaps H and W
  kDepthAndChannels = 2,
  kAnyOrder = 9,
};

// Which kernel a Tile runs.
enum class TileKernel : int32_t { kPlane = 0, kChannels = 1, kAny = 2 };

template <class Selector>
struct KernelSelector {
  Field<Selector> kernel;
};

using TransposeEnv = SingleKernelEnv<KernelSelector<TransposeKernel>>;
using TileEnv = SingleKernelEnv<KernelSelector<TileKernel>>;

// Whether a GPU kernel can move blocks of this size between batch and space.
inline constexpr int32_t kBatchBlock = 2;
inline constexpr int32_t kBatchPhases = kBatchBlock * kBatchBlock;

}  // namespace zeltora::nn::gpu
