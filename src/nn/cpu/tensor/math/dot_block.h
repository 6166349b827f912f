// Dot products of a few rows with a few others, all of one length: the inner loop of the fully connected
// layer and of the matrix product. Both operands are read along their rows, so every product of one sum is
// a multiply-add of contiguous lanes; the lanes are added up once at the end.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "base/neon.h"
#include "base/unroll.h"

namespace zeltora::nn {

// Whether a product is added to its sum with one rounding or with two.
enum class Rounding { kFused, kSeparate };

// sums[i * kB + j] = the dot product of a[i] and b[j] over `length` values.
template <int kA, int kB, Rounding kRounding>
ZELTORA_ALWAYS_INLINE std::array<float, kA * kB> DotBlock(const std::array<const float*, kA>& a,
                                                          const std::array<const float*, kB>& b,
                                                          ptrdiff_t length) {
  std::array<float32x4_t, kA * kB> lanes;
  Unroll<kA * kB>([&](int s) ZELTORA_INLINE_LAMBDA { lanes[s] = vdupq_n_f32(0); });
  // The rows advance on their own, so that each load is one instruction that also steps its pointer.
  std::array<const float*, kA> x_rows = a;
  std::array<const float*, kB> y_rows = b;
  const auto multiply_add = [&](float32x4_t& sum, float32x4_t x, float32x4_t y) ZELTORA_INLINE_LAMBDA {
    sum = kRounding == Rounding::kFused ? vfmaq_f32(sum, x, y) : vaddq_f32(sum, vmulq_f32(x, y));
  };
  const auto add_four = [&]() ZELTORA_INLINE_LAMBDA {
    std::array<float32x4_t, kA> x;
    Unroll<kA>([&](int i) ZELTORA_INLINE_LAMBDA { x[i] = vld1q_f32(x_rows[i]); });
    Unroll<kB>([&](int j) ZELTORA_INLINE_LAMBDA {
      const float32x4_t y = vld1q_f32(y_rows[j]);
      Unroll<kA>([&](int i) ZELTORA_INLINE_LAMBDA { multiply_add(lanes[i * kB + j], x[i], y); });
    });
  };
  // Both halves of every row first: the loads pair up.
  const auto add_eight = [&]() ZELTORA_INLINE_LAMBDA {
    std::array<float32x4_t, kA> x_low, x_high;
    Unroll<kA>([&](int i) ZELTORA_INLINE_LAMBDA {
      x_low[i] = vld1q_f32(x_rows[i]);
      x_high[i] = vld1q_f32(x_rows[i] + 4);
    });
    Unroll<kB>([&](int j) ZELTORA_INLINE_LAMBDA {
      const float32x4_t y_low = vld1q_f32(y_rows[j]), y_high = vld1q_f32(y_rows[j] + 4);
      Unroll<kA>([&](int i) ZELTORA_INLINE_LAMBDA {
        multiply_add(lanes[i * kB + j], x_low[i], y_low);
        multiply_add(lanes[i * kB + j], x_high[i], y_high);
      });
    });
  };
  const auto advance = [&](int count) ZELTORA_INLINE_LAMBDA {
    Unroll<kA>([&](int i) ZELTORA_INLINE_LAMBDA { x_rows[i] += count; });
    Unroll<kB>([&](int j) ZELTORA_INLINE_LAMBDA { y_rows[j] += count; });
  };
  // Eight values a step halve the loop's own instructions.
  constexpr int kStep = 8;
  for (ptrdiff_t steps = length / kStep; steps != 0; --steps) {
    add_eight();
    advance(kStep);
  }
  ptrdiff_t k = length - length % kStep;
  if (k + 4 <= length) {
    add_four();
    k += 4;
  }
  // Each sum adds its lanes as (0 + 1) + (2 + 3); four of them at once by pairwise additions.
  std::array<float, kA * kB> sums;
  if constexpr (kB == 4) {
    Unroll<kA>([&](int i) ZELTORA_INLINE_LAMBDA {
      const float32x4_t* const row = &lanes[i * kB];
      vst1q_f32(&sums[i * kB], vpaddq_f32(vpaddq_f32(row[0], row[1]), vpaddq_f32(row[2], row[3])));
    });
  } else {
    Unroll<kA * kB>([&](int s) ZELTORA_INLINE_LAMBDA {
      const float32x4_t lane = lanes[s];
      const float32x2_t pairs = vpadd_f32(vget_low_f32(lane), vget_high_f32(lane));
      sums[s] = vget_lane_f32(vpadd_f32(pairs, pairs), 0);
    });
  }
  for (; k < length; ++k) {
    Unroll<kA * kB>([&](int s) ZELTORA_INLINE_LAMBDA {
      const float x = a[s / kB][k], y = b[s % kB][k];
      sums[s] = kRounding == Rounding::kFused ? std::fma(x, y, sums[s]) : sums[s] + x * y;
    });
  }
  return sums;
}

// The dot products of every row of `a` with every row of `b`, in blocks of 4 x 4 and then narrower ones.
// store(i, j, sum) receives each.
template <Rounding kRounding, class RowA, class RowB, class Store>
void DotProducts(int rows_a, RowA row_a, int rows_b, RowB row_b, ptrdiff_t length, Store store) {
  const auto block = [&]<int kA, int kB>(int i, int j) ZELTORA_INLINE_LAMBDA {
    std::array<const float*, kA> a;
    std::array<const float*, kB> b;
    Unroll<kA>([&](int r) ZELTORA_INLINE_LAMBDA { a[r] = row_a(i + r); });
    Unroll<kB>([&](int r) ZELTORA_INLINE_LAMBDA { b[r] = row_b(j + r); });
    const std::array<float, kA* kB> sums = DotBlock<kA, kB, kRounding>(a, b, length);
    Unroll<kA * kB>([&](int s) ZELTORA_INLINE_LAMBDA { store(i + s / kB, j + s % kB, sums[s]); });
  };
  int i = 0;
  for (; i + 4 <= rows_a; i += 4) {
    int j = 0;
    for (; j + 4 <= rows_b; j += 4) block.template operator()<4, 4>(i, j);
    for (; j < rows_b; ++j) block.template operator()<4, 1>(i, j);
  }
  for (; i < rows_a; ++i) {
    int j = 0;
    for (; j + 4 <= rows_b; j += 4) block.template operator()<1, 4>(i, j);
    for (; j < rows_b; ++j) block.template operator()<1, 1>(i, j);
  }
}

}  // namespace zeltora::nn
