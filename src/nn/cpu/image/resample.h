// Resampling of a crop window to the output's size. Bilinear: a table per axis gives each output coordinate
// its two source coordinates and the 22-bit weight of the second; a blend is horizontal first, then
// vertical, each floored by an arithmetic shift with no rounding term. Nearest: 16.16 steps from the
// window's origin, clamped to the source's edges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/neon.h"
#include "base/numeric.h"

namespace zeltora::nn {

// One output coordinate; 12 bytes, as the scratch of the resizers is planned.
struct BilinearCoord {
  int32_t i0;
  int32_t i1;
  int32_t weight;
};
static_assert(sizeof(BilinearCoord) == 12);

inline constexpr int kWeightBits = 22;

// Entries first .. end - 1 of a table for a window of `length` samples, from table[0] on; `scale` is
// length / count. In single precision the last entries of a window of 2^22 samples or more, enlarged, can
// round to a position of `length` itself (or, near 2^31, past what an int32 holds), so both coordinates are
// kept inside the window.
inline void BilinearCoordRange(int length, int first, int end, BilinearCoord* table, int shift, float scale) {
  const float one = static_cast<float>(int64_t{1} << shift);
  const int32_t last = length - 1;
  for (int i = first; i < end; ++i) {
    const float s = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
    const int32_t f = SaturateCast<int32_t>(s) - (s < 0.0f ? 1 : 0);
    const float fraction = s - static_cast<float>(f);
    table[i - first] = {std::min(std::max(f, 0), last), f < last ? f + 1 : last,
                        SaturateCast<int32_t>(fraction * one)};
  }
}

// `count` entries for a window of `length` samples; `scale` is length / count.
inline void mf_Kivo_BilinearCoordTable(int length, int count, BilinearCoord* table, int shift, float scale) {
  BilinearCoordRange(length, 0, count, table, shift, scale);
}

template <int kShift>
constexpr int32_t Lerp(int32_t a, int32_t b, int32_t weight) {
  return a + ((b - a) * weight >> kShift);
}

template <int kShift>
ZELTORA_ALWAYS_INLINE int32x4_t Lerp(int32x4_t a, int32x4_t b, int32x4_t weight) {
  return vaddq_s32(a, vshrq_n_s32(vmulq_s32(vsubq_s32(b, a), weight), kShift));
}

// The four neighbours of up to 4 output columns, for each component of a sample.
template <int kComponents>
struct Neighbours {
  int32_t a[kComponents][4];
  int32_t b[kComponents][4];
  int32_t c[kComponents][4];
  int32_t d[kComponents][4];
};

// Blends of up to 4 columns, one vector per component.
template <int kComponents>
struct Blends {
  int32x4_t value[kComponents];
};

// The table rows of one output row, and the blend of `lanes` columns from `x`.
//   source.Rows(i0, i1) -> a row state; source.Fetch(state, xa, xb, lane, neighbours)
//   sink(x, lanes, blends)
template <class Source, class Sink>
void BilinearRow(const Source& source, const BilinearCoord& row, const BilinearCoord* columns, int width,
                 const Sink& sink) {
  constexpr int k = Source::kComponents;
  const auto state = source.Rows(row.i0, row.i1);
  const int32x4_t wy = vdupq_n_s32(row.weight);
  const auto step = [&](int x, int lanes) ZELTORA_INLINE_LAMBDA {
    Neighbours<k> n;
    int32_t weights[4];
    if (lanes < 4) {  // the lanes beyond are blended and not stored
      n = {};
      std::fill_n(weights, 4, 0);
    }
    for (int lane = 0; lane < lanes; ++lane) {
      const BilinearCoord& column = columns[x + lane];
      source.Fetch(state, column.i0, column.i1, lane, n);
      weights[lane] = column.weight;
    }
    const int32x4_t wx = vld1q_s32(weights);
    Blends<k> blends;
    for (int i = 0; i < k; ++i) {
      const int32x4_t top = Lerp<kWeightBits>(vld1q_s32(n.a[i]), vld1q_s32(n.b[i]), wx);
      const int32x4_t bottom = Lerp<kWeightBits>(vld1q_s32(n.c[i]), vld1q_s32(n.d[i]), wx);
      blends.value[i] = Lerp<kWeightBits>(top, bottom, wy);
    }
    sink(x, lanes, blends);
  };
  int x = 0;
  for (; x + 4 <= width; x += 4) step(x, 4);
  if (x < width) step(x, width - x);
}

// The 16.16 step of a nearest resize, and the source coordinate of output coordinate i. The step is held in
// 64 bits, so that a window 32,768 or more times the output's size is stepped through in full; i x step
// stays below 2^47, for i x scale stays within the window.
inline int64_t NearestStep(float scale) { return SaturateCast<int64_t>(scale * 65536.0f); }

inline int32_t NearestCoordinate(int64_t origin, int64_t i, int64_t step, int32_t last) {
  return static_cast<int32_t>(std::min<int64_t>(origin + ((i * step) >> 16), last));
}

// Bytes of up to 4 lanes, saturated, stored at `to`.
ZELTORA_ALWAYS_INLINE void StoreLanes(uint8_t* to, int32x4_t value, int lanes) {
  const uint16x4_t narrow = vqmovun_s32(value);
  const uint8x8_t bytes = vqmovn_u16(vcombine_u16(narrow, narrow));
  const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
  if (lanes == 4) {
    std::memcpy(to, &four, 4);
  } else {
    std::memcpy(to, &four, lanes);
  }
}

}  // namespace zeltora::nn
