// How every uint8 operator turns an integer sum into an output byte:
//
//   byte = clamp(round(sum * multiplier / 2^shift) + zero point, 0, 255), halves rounding up.
//
// The scalar and the vector forms give the same byte for every shift from 0 to 63.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/neon.h"
#include "base/numeric.h"

namespace zeltora::nn {

inline constexpr int kMaxRequantShift = 63;

// What most operators demand of a stored shift: 0 is a node's default, so it was never set.
constexpr bool IsValidRequantShift(int64_t shift) { return shift >= 1 && shift <= kMaxRequantShift; }

// (value + 2^(shift - 1)) >> shift, without the overflow.
constexpr int64_t RoundingShiftRight(int64_t value, int shift) {
  return shift == 0 ? value : (value >> shift) + ((value >> (shift - 1)) & 1);
}

// For a sum whose terms have their multipliers in them already.
constexpr uint8_t RequantizeScaled(int64_t scaled, int shift, uint8_t zero_point) {
  return ClampToByte(std::clamp<int64_t>(RoundingShiftRight(scaled, shift), -256, 256) + zero_point);
}

struct Requantizer {
  int32_t multiplier = 1;
  int32_t shift = 0;
  uint8_t zero_point = 0;  // of the output

  constexpr uint8_t operator()(int32_t sum) const {
    return RequantizeScaled(int64_t{sum} * multiplier, shift, zero_point);
  }
};

// Eight rounded values as 16-bit lanes with the zero point added, saturating at each step.
ZELTORA_ALWAYS_INLINE int16x8_t NarrowAndOffset(int32x4_t low, int32x4_t high, int16x8_t zero_point) {
  return vqaddq_s16(vqmovn_high_s32(vqmovn_s32(low), high), zero_point);
}

// Requantizer on vectors, without 64-bit lanes. The doubling multiply yields floor(sum * multiplier / 2^31),
// and flooring first changes nothing for a rounding shift by one bit or more. So a shift below 32 is raised
// to 32, which the multiplier makes up for as far as it has room, and the sum for the rest. A sum that
// saturates on the way is far outside a byte in any case.
class VectorRequantizer {
 public:
  ZELTORA_ALWAYS_INLINE explicit VectorRequantizer(Requantizer rule) {
    // The multiplier stays clear of the most negative value, whose square the doubling multiply cannot hold.
    if (rule.multiplier == std::numeric_limits<int32_t>::min()) {
      rule.multiplier /= 2;
      rule.shift -= 1;
    }
    const int raise = std::max(32 - rule.shift, 0);
    const int into_multiplier = std::clamp(__builtin_clrsb(rule.multiplier) - 1, 0, raise);
    sum_shift_ = vdupq_n_s32(raise - into_multiplier);
    multiplier_ = vdupq_n_s32(rule.multiplier << into_multiplier);
    product_shift_ = vdupq_n_s32(31 - rule.shift - raise);
    zero_point_ = vdupq_n_s16(rule.zero_point);
  }

  ZELTORA_ALWAYS_INLINE uint8x8_t operator()(int32x4_t low, int32x4_t high) const {
    return vqmovun_s16(ToHalves(low, high));
  }

  ZELTORA_ALWAYS_INLINE uint8x16_t operator()(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d) const {
    return vqmovun_high_s16((*this)(a, b), ToHalves(c, d));
  }

 private:
  ZELTORA_ALWAYS_INLINE int32x4_t Scale(int32x4_t sum) const {
    return vrshlq_s32(vqdmulhq_s32(vqshlq_s32(sum, sum_shift_), multiplier_), product_shift_);
  }
  ZELTORA_ALWAYS_INLINE int16x8_t ToHalves(int32x4_t low, int32x4_t high) const {
    return NarrowAndOffset(Scale(low), Scale(high), zero_point_);
  }

  int32x4_t sum_shift_;
  int32x4_t multiplier_;
  int32x4_t product_shift_;
  int16x8_t zero_point_;
};

// RequantizeScaled on vectors: for sums of terms that have different multipliers.
class VectorScaledRequantizer {
 public:
  ZELTORA_ALWAYS_INLINE VectorScaledRequantizer(int shift, uint8_t zero_point)
      : shift_(vdupq_n_s64(-shift)), zero_point_(vdupq_n_s16(zero_point)) {}

  ZELTORA_ALWAYS_INLINE uint8x8_t operator()(int64x2_t a, int64x2_t b, int64x2_t c, int64x2_t d) const {
    return vqmovun_s16(NarrowAndOffset(Round(a, b), Round(c, d), zero_point_));
  }

 private:
  ZELTORA_ALWAYS_INLINE int32x4_t Round(int64x2_t low, int64x2_t high) const {
    return vqmovn_high_s64(vqmovn_s64(vrshlq_s64(low, shift_)), vrshlq_s64(high, shift_));
  }

  int64x2_t shift_;
  int16x8_t zero_point_;
};

}  // namespace zeltora::nn
