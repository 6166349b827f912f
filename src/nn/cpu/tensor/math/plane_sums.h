// Sums over a plane, padding excluded: of floats in any order, of bytes exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/neon.h"
#include "base/plane.h"
#include "nn/cpu/tensor/math/lines.h"

namespace zeltora::nn {

inline float SumOfRun(const float* run, ptrdiff_t length) {
  float sum = 0;
  FoldRun(
      RunKind::kAlong, &sum, run, length, [](float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); },
      [](float a, float b) { return a + b; });
  return sum;
}

// The sum of (x - mean)^2, each square and sum rounded on its own.
inline float SumOfSquaredDeviations(const float* run, ptrdiff_t length, float mean) {
  const float32x4_t centre = vdupq_n_f32(mean);
  float32x4_t lanes = vdupq_n_f32(0);
  ptrdiff_t k = 0;
  for (; k + 4 <= length; k += 4) {
    const float32x4_t d = vsubq_f32(vld1q_f32(run + k), centre);
    lanes = vaddq_f32(lanes, vmulq_f32(d, d));
  }
  float sum = (vgetq_lane_f32(lanes, 0) + vgetq_lane_f32(lanes, 1)) +
              (vgetq_lane_f32(lanes, 2) + vgetq_lane_f32(lanes, 3));
  for (; k < length; ++k) sum += (run[k] - mean) * (run[k] - mean);
  return sum;
}

inline uint64_t SumOfBytes(Plane<const uint8_t> plane) {
  uint64_t sum = 0;
  for (int y = 0; y < plane.height; ++y) {
    const uint8_t* const row = plane.row(y);
    int x = 0;
    // A lane gains at most 510 a step: a million steps keep clear of its 32 bits.
    constexpr int kChunk = 1 << 23;
    for (int chunk = 0; chunk + 8 <= plane.width; chunk += kChunk) {
      uint32x4_t lanes = vdupq_n_u32(0);
      const int end = plane.width - chunk > kChunk ? chunk + kChunk : plane.width;
      for (x = chunk; x + 8 <= end; x += 8) lanes = vpadalq_u16(lanes, vmovl_u8(vld1_u8(row + x)));
      sum += vaddvq_u32(lanes);
    }
    for (; x < plane.width; ++x) sum += row[x];
  }
  return sum;
}

inline uint64_t SumOfSquaredDeviations(Plane<const uint8_t> plane, uint8_t mean) {
  uint64_t sum = 0;
  for (int y = 0; y < plane.height; ++y) {
    const uint8_t* const row = plane.row(y);
    uint64x2_t lanes = vdupq_n_u64(0);
    int x = 0;
    for (; x + 8 <= plane.width; x += 8) {
      const uint16x8_t d = vabdl_u8(vld1_u8(row + x), vdup_n_u8(mean));
      lanes = vpadalq_u32(lanes, vmull_u16(vget_low_u16(d), vget_low_u16(d)));
      lanes = vpadalq_u32(lanes, vmull_high_u16(d, d));
    }
    sum += vgetq_lane_u64(lanes, 0) + vgetq_lane_u64(lanes, 1);
    for (; x < plane.width; ++x) sum += static_cast<uint64_t>((row[x] - mean) * (row[x] - mean));
  }
  return sum;
}

}  // namespace zeltora::nn
