// Sums over a plane, padding excluded: of floats in any order, of bytes exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/neon.h"
#include "base/plane.h"
#include "nn/cpu/common/tensor_view.h"
#include "nn/cpu/tensor/math/lines.h"

namespace zeltora::nn {

// The elements of a run, or of a plane counted as if its rows followed each other.
struct RunElements {
  const float* run;

  ZELTORA_ALWAYS_INLINE float32x4_t Four(ptrdiff_t k) const { return vld1q_f32(run + k); }
  float operator[](ptrdiff_t k) const { return run[k]; }
};

struct PlaneElements : DenseElements<const float> {
  float32x4_t Four(ptrdiff_t k) const {
    float four[4];
    for (int i = 0; i < 4; ++i) four[i] = (*this)[k + i];
    return vld1q_f32(four);
  }
};

// Four lanes at a time, the lanes added as (0, 1) and (2, 3) and then together, and the rest one by one.
template <class Elements>
float SumOf(const Elements& x, ptrdiff_t length) {
  float sum = 0;
  ptrdiff_t k = 0;
  if (length >= 4) {
    float32x4_t lanes = x.Four(0);
    for (k = 4; k + 4 <= length; k += 4) lanes = vaddq_f32(lanes, x.Four(k));
    sum += (vgetq_lane_f32(lanes, 0) + vgetq_lane_f32(lanes, 1)) +
           (vgetq_lane_f32(lanes, 2) + vgetq_lane_f32(lanes, 3));
  }
  for (; k < length; ++k) sum += x[k];
  return sum;
}

inline float SumOfRun(const float* run, ptrdiff_t length) { return SumOf(RunElements{run}, length); }

// The sum of (x - mean)^2, each square and sum rounded on its own.
template <class Elements>
float SumOfSquaredDeviations(const Elements& x, ptrdiff_t length, float mean) {
  const float32x4_t centre = vdupq_n_f32(mean);
  float32x4_t lanes = vdupq_n_f32(0);
  ptrdiff_t k = 0;
  for (; k + 4 <= length; k += 4) {
    const float32x4_t d = vsubq_f32(x.Four(k), centre);
    lanes = vaddq_f32(lanes, vmulq_f32(d, d));
  }
  float sum = (vgetq_lane_f32(lanes, 0) + vgetq_lane_f32(lanes, 1)) +
              (vgetq_lane_f32(lanes, 2) + vgetq_lane_f32(lanes, 3));
  for (; k < length; ++k) sum += (x[k] - mean) * (x[k] - mean);
  return sum;
}

inline float SumOfSquaredDeviations(const float* run, ptrdiff_t length, float mean) {
  return SumOfSquaredDeviations(RunElements{run}, length, mean);
}

// Calls sum(elements) with the channel's elements in the dense order.
template <class Sum>
auto OverPlane(PlaneStack<const float> planes, int c, Sum sum) {
  if (planes.dense_rows()) return sum(RunElements{planes.channel(c)});
  return sum(PlaneElements{{planes.channel(c), planes.order()}});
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
