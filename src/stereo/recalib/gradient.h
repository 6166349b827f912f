// 3 x 3 derivative filters: a central difference one way, smoothed by (side, centre, side) the other.
#pragma once

#include <cstddef>

#include "stereo/recalib/lanes.h"

namespace zeltora {

struct Gradient8 {
  int16x8_t dx;
  int16x8_t dy;
};

// At eight pixels in a row of a bordered plane.
template <int16_t kSide, int16_t kCentre>
ZELTORA_ALWAYS_INLINE Gradient8 SmoothedGradient(const uint8_t* pixels, ptrdiff_t pitch) {
  const auto difference = [pixels](ptrdiff_t offset) ZELTORA_INLINE_LAMBDA {
    return vsubq_s16(LoadWidened(pixels + offset), LoadWidened(pixels - offset));
  };
  const int16x8_t falling = difference(pitch + 1);
  const int16x8_t rising = difference(pitch - 1);
  return {vmlaq_n_s16(vmulq_n_s16(difference(1), kCentre), vsubq_s16(falling, rising), kSide),
          vmlaq_n_s16(vmulq_n_s16(difference(pitch), kCentre), vaddq_s16(falling, rising), kSide)};
}

ZELTORA_ALWAYS_INLINE Gradient8 Sobel(const uint8_t* pixels, ptrdiff_t pitch) {
  return SmoothedGradient<1, 2>(pixels, pitch);
}

ZELTORA_ALWAYS_INLINE Gradient8 Scharr(const uint8_t* pixels, ptrdiff_t pitch) {
  return SmoothedGradient<3, 10>(pixels, pitch);
}

}  // namespace zeltora
