// Smooths a depth map without crossing its own edges. Along each row and column, distance is measured so that
// every change of depth lengthens it; a box mean over a fixed distance then reaches far on a surface and not
// at all across a step. The means truncate, so each pass lowers the map by up to two codes.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/plane.h"

namespace zeltora {

// `spatial` is the reach in pixels, `range` the change of depth that counts as much. Each pass reaches half
// as far as the one before. Lack of memory leaves the map as it is.
void Depth_EdgeAwareSmooth(HostHeap heap, Plane<uint8_t> map, int passes, float spatial, float range);

}  // namespace zeltora
