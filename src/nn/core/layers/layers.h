// The layer types: their numbers, their parameters, and what operators ask of their shape rules.
//
// A layer type says what a node is, whichever backend runs it: the node's size, its parameters with their
// defaults, and how its outputs' dims follow from its inputs'. The registry finds all of them through
// LayerTypeRecords(), which layer_table.cc defines.
#pragma once

#include <cstdint>

#include "nn/core/layers/elementwise_params.h"
#include "nn/core/layers/image_params.h"
#include "nn/core/layers/layer_types.h"
#include "nn/core/layers/layout_params.h"
#include "nn/core/layers/reduction_params.h"
#include "nn/core/layers/window_params.h"
#include "nn/core/net_image.h"

namespace zeltora::nn {

struct PoolingPads {
  struct Sides {
    int32_t left = 0, right = 0, top = 0, bottom = 0;

    bool operator==(const Sides&) const = default;
  };

  Sides border;   // how far the windows reach beyond the input; right and bottom may be negative
  Sides counted;  // how far beyond the input an average still counts cells
};

// Of a Pooling node whose shape has been inferred.
PoolingPads mf_Kivo_PoolingLayer_GetPads(NetImage net, Ref<NodeRecord> node);

// The number of axes that a Transpose node permutes, 4 or 5; -1 when its order fits neither.
int32_t mf_Kivo_TransposeLayer_GetKind(NetImage net, Ref<NodeRecord> node);

}  // namespace zeltora::nn
