// Snaps a depth map to the edges of a colour image. It looks for one depth for each vertex of the image's
// bilateral grid that is both smooth along the grid's edges and, in proportion to their confidence, close to
// the depths of the vertex's pixels. A doubtful pixel thus takes its depth from neighbours of its colour.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/plane.h"

namespace zeltora {

// `map` and `confidence` are dense; `guide` has three bytes for each of their pixels. Returns false if no
// grid could be built. The map also stays as it is when the solve fails.
bool Depth_BilateralSolve(HostHeap heap, Plane<const uint8_t> guide, Plane<uint8_t> map,
                          Plane<const float> confidence);

}  // namespace zeltora
