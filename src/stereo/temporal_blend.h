// Steadies a depth map with the previous one. A pixel moves toward the mean of the 3 x 3 previous depths
// around the place it came from, each weighted by how much its colour then is like the pixel's now.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "stereo/motion.h"

namespace zeltora {

// A depth map and its guide, which has three bytes for each of the map's pixels.
struct GuidedMap {
  Plane<uint8_t> map;
  Plane<uint8_t> guide;
};

// Changes `current.map` only. A pixel whose code is above `far_threshold` moves 0.8 of the way, any other
// 1 - motion.weight. All but the last pixels of a row divide by the processor's reciprocal estimate.
void Depth_TemporalBlend(const GuidedMap& current, const GuidedMap& previous, uint8_t far_threshold,
                         const FrameMotion& motion);

}  // namespace zeltora
