// Integer arithmetic on eight bytes: differences from the zero point take 16 bits, products of two of them
// 32, and sums of terms with multipliers 64.
#pragma once

#include <cstdint>

#include "base/neon.h"
#include "nn/cpu/common/requantize.h"

namespace zeltora::nn {

struct Words8 {
  int32x4_t low, high;
};

struct Longs8 {
  int64x2_t a, b, c, d;
};

ZELTORA_ALWAYS_INLINE int16x8_t Centred(uint8x8_t q, uint8_t zero_point) {
  return vreinterpretq_s16_u16(vsubl_u8(q, vdup_n_u8(zero_point)));
}

ZELTORA_ALWAYS_INLINE Words8 Widened(int16x8_t x) { return {vmovl_s16(vget_low_s16(x)), vmovl_high_s16(x)}; }

ZELTORA_ALWAYS_INLINE Words8 Product(int16x8_t x, int16x8_t y) {
  return {vmull_s16(vget_low_s16(x), vget_low_s16(y)), vmull_high_s16(x, y)};
}

ZELTORA_ALWAYS_INLINE Longs8 Product(Words8 x, Words8 y) {
  return {vmull_s32(vget_low_s32(x.low), vget_low_s32(y.low)), vmull_high_s32(x.low, y.low),
          vmull_s32(vget_low_s32(x.high), vget_low_s32(y.high)), vmull_high_s32(x.high, y.high)};
}

ZELTORA_ALWAYS_INLINE Longs8 Product(Words8 x, int32_t multiplier) {
  return Product(x, {vdupq_n_s32(multiplier), vdupq_n_s32(multiplier)});
}

ZELTORA_ALWAYS_INLINE Longs8 Sum(Longs8 x, Longs8 y) {
  return {vaddq_s64(x.a, y.a), vaddq_s64(x.b, y.b), vaddq_s64(x.c, y.c), vaddq_s64(x.d, y.d)};
}

ZELTORA_ALWAYS_INLINE uint8x8_t Requantized(const VectorRequantizer& rule, Words8 x) {
  return rule(x.low, x.high);
}

ZELTORA_ALWAYS_INLINE uint8x8_t Requantized(const VectorScaledRequantizer& rule, Longs8 x) {
  return rule(x.a, x.b, x.c, x.d);
}

// Makes a function of eight bytes one of sixteen, for MapRun.
template <class Function>
auto OnHalves(Function function) {
  return [function](auto... q) ZELTORA_INLINE_LAMBDA {
    return vcombine_u8(function(vget_low_u8(q)...), function(vget_high_u8(q)...));
  };
}

}  // namespace zeltora::nn
