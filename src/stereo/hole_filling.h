// Gives each pixel without a disparity the mean of the nearest valid ones.
#pragma once

#include <cstdint>

#include "base/plane.h"

namespace zeltora {

// An entry of an integral image: over the valid pixels above and to the left, its own row and column
// included.
struct ValidSums {
  uint32_t count;
  uint32_t disparity;
};

// A hole, where `validity` is 0, takes the smallest square around it that holds five valid pixels, or else
// the largest, and `fallback` if that holds none. Row 0 and column 0 lie in no square. `integral` is work
// memory.
void FillHoles(Plane<uint8_t> disparity, Plane<const uint8_t> validity, uint8_t fallback,
               Plane<ValidSums> integral);

}  // namespace zeltora
