// What the float and the byte kernels for fixed windows share. A vector holds neighbouring windows, one in
// each lane; a row of them is reduced from left to right, and then the rows from top to bottom.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/neon.h"
#include "base/unroll.h"
#include "nn/cpu/tensor/pooling/kernels.h"

namespace zeltora::nn {

template <int kRows, int kColumns, int kStep>
struct WindowShape {
  static constexpr int kHeight = kRows, kWidth = kColumns, kStride = kStep;
};

// The elements from `from` on, as they lie or dealt out to two or four vectors.
ZELTORA_ALWAYS_INLINE float32x4_t LoadEach(const float* from) { return vld1q_f32(from); }
ZELTORA_ALWAYS_INLINE uint8x8_t LoadEach(const uint8_t* from) { return vld1_u8(from); }
ZELTORA_ALWAYS_INLINE float32x4x2_t LoadPairs(const float* from) { return vld2q_f32(from); }
ZELTORA_ALWAYS_INLINE uint8x8x2_t LoadPairs(const uint8_t* from) { return vld2_u8(from); }
ZELTORA_ALWAYS_INLINE float32x4x4_t LoadQuads(const float* from) { return vld4q_f32(from); }
ZELTORA_ALWAYS_INLINE uint8x8x4_t LoadQuads(const uint8_t* from) { return vld4_u8(from); }

// Reduces one source row of a vector of windows with Reducer::Pair and Reducer::Add. It reads nothing beyond
// the last window.
template <class Shape, class Reducer, class T>
ZELTORA_ALWAYS_INLINE auto ReduceRow(const T* row) {
  if constexpr (Shape::kStride == 1) {
    auto result = Reducer::Pair(LoadEach(row), LoadEach(row + 1));
    Unroll<Shape::kWidth - 2>(
        [&](auto x) ZELTORA_INLINE_LAMBDA { result = Reducer::Add(result, LoadEach(row + 2 + x)); });
    return result;
  } else if constexpr (Shape::kStride == 2) {
    static_assert(Shape::kWidth == 2 || Shape::kWidth == 3);
    const auto pairs = LoadPairs(row);
    const auto result = Reducer::Pair(pairs.val[0], pairs.val[1]);
    return Shape::kWidth == 2 ? result : Reducer::Add(result, LoadPairs(row + 1).val[1]);
  } else {
    static_assert(Shape::kStride == 4 && Shape::kWidth == 4);
    const auto quads = LoadQuads(row);
    return Reducer::Add(Reducer::Add(Reducer::Pair(quads.val[0], quads.val[1]), quads.val[2]), quads.val[3]);
  }
}

// The same over `kRows` rows, joined with Reducer::Merge.
template <class Shape, class Reducer, int kRows = Shape::kHeight, class T>
ZELTORA_ALWAYS_INLINE auto ReduceRows(const T* corner, ptrdiff_t pitch) {
  auto result = ReduceRow<Shape, Reducer>(corner);
  Unroll<kRows - 1>([&](auto y) ZELTORA_INLINE_LAMBDA {
    result = Reducer::Merge(result, ReduceRow<Shape, Reducer>(corner + (y + 1) * pitch));
  });
  return result;
}

// How many positions the windows of one output row divide by.
template <class Shape>
class RowDivisors {
 public:
  ZELTORA_ALWAYS_INLINE RowDivisors(const PoolingAxis& rows, const PoolingAxis& columns, int row)
      : rows_(static_cast<int32_t>(rows.Counted(row).size())),
        begin_(InSource(columns.counted.begin + columns.lead)),
        end_(InSource(columns.counted.end + columns.lead)) {}

  // Of the four windows from `column` on.
  ZELTORA_ALWAYS_INLINE int32x4_t From(int column) const {
    static constexpr int32_t kStarts[] = {0, Shape::kStride, 2 * Shape::kStride, 3 * Shape::kStride};
    const int32x4_t start = vaddq_s32(vld1q_s32(kStarts), vdupq_n_s32(column * Shape::kStride));
    const int32x4_t stop = vminq_s32(vaddq_s32(start, vdupq_n_s32(Shape::kWidth)), vdupq_n_s32(end_));
    const int32x4_t width = vsubq_s32(stop, vmaxq_s32(start, vdupq_n_s32(begin_)));
    return vmulq_n_s32(vmaxq_s32(width, vdupq_n_s32(0)), rows_);
  }

 private:
  static int32_t InSource(int64_t column) {
    return static_cast<int32_t>(std::clamp<int64_t>(column, 0, INT32_MAX));
  }

  int32_t rows_, begin_, end_;
};

// A window that counts nothing averages to 0.
ZELTORA_ALWAYS_INLINE float32x4_t ZeroWhereUncounted(float32x4_t averages, int32x4_t divisors) {
  return vreinterpretq_f32_u32(
      vandq_u32(vreinterpretq_u32_f32(averages), vcgtq_s32(divisors, vdupq_n_s32(0))));
}

}  // namespace zeltora::nn
