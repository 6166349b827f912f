// How the picture has moved from one frame to the next.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/plane.h"

namespace zeltora {

// What was at (x, y) is now at (x + shift.x, y + shift.y).
struct Shift {
  float x = 0;
  float y = 0;
};

inline constexpr float kMinMotionWeight = 0.2f;
inline constexpr float kMaxMotionWeight = 0.8f;

struct FrameMotion {
  Shift shift;
  float weight = 0.1f;  // the share of the new frame in a blend with the old one
};

// Refines `shift` by Gauss-Newton steps on the differences between two dense planes, allowing for a change of
// overall brightness. Only the subject counts: the pixels whose depth code is below `mask_scale` times the
// mean. Without texture there, or without memory, the shift stays.
void Stereo_EstimateShift(HostHeap heap, Plane<const uint8_t> previous, Plane<const uint8_t> current,
                          Plane<const uint8_t> depth, Shift& shift, float mask_scale);

// The faster the picture moves, the less the old frame counts.
float MotionWeight(Shift shift);

}  // namespace zeltora
