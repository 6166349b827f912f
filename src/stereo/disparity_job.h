// One measurement of depth: what it reads, and where its result goes.
#pragma once

#include <cstdint>
#include <limits>

#include "base/plane.h"
#include "stereo/motion.h"
#include "zeltora/zeltora.h"

namespace zeltora {

enum class Orientation : int32_t { k0, k90, k180, k270 };

// Main minus auxiliary along the baseline, in rectified pixels; at most 64 values.
struct DisparityRange {
  int32_t min = 0;
  int32_t max = 0;

  // A search mirrors a range by negating it, which the least int32 does not survive.
  bool Negatable() const {
    return min != std::numeric_limits<int32_t>::min() && max != std::numeric_limits<int32_t>::min();
  }
};

// The planes are dense and of the rectified size. Nobody else writes them while the job runs.
struct DisparityJob {
  Plane<const uint8_t> left;   // the main frame
  Plane<const uint8_t> right;  // the auxiliary frame
  PlanarImage colour{};        // the main frame
  Orientation orientation = Orientation::k0;
  DisparityRange range;
  FrameMotion motion;
  Plane<uint8_t> result;  // depth codes
};

}  // namespace zeltora
