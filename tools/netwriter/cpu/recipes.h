// Most layers run on the CPU as they are: the engine's factory chooses the operator, which plans its own
// scratch. A recipe does what a layer type needs beyond that: it packs weights, chooses another operator, or
// refuses what the operator would get wrong. recipes.cc lists them.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "netwriter/graph.h"

namespace zeltora::nn::writer {

// A layer whose tensors have their alignments, and that has no OpEnv yet.
struct CpuLayer {
  Graph& graph;
  Layer& layer;
  Node node;
  std::optional<OpCode> op;  // the one that was asked for, or else the factory's
  size_t cache_bytes = 0;    // of the network's CacheTensor; without any, a cached convolution runs as Conv

  bool quantized() const { return node.input().type == DataTypeCode::kUint8; }
};

// Those of the layer's type, in the order of the list.
void ApplyRecipes(CpuLayer& cpu);

// Most uint8 convolution kernels multiply the input's bytes as they are. This takes the input's zero point
// times the sum of a channel's weights out of its bias, which it adds if there is none. The weights are
// plain, and have the zero point of their record unless the channels are given their own.
void FoldInputZeroPoint(CpuLayer& cpu, Field<uint32_t>& has_bias,
                        std::vector<int32_t> weight_zero_points = {});

}  // namespace zeltora::nn::writer
