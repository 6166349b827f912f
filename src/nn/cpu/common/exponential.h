// The exponential and the reciprocal on four lanes, as Sigmoid, TanH and Softmax use them. Results of stored
// networks depend on every rounding here: a multiply-add is fused only where its product is exact.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/neon.h"

namespace zeltora::nn {

// Arguments are clamped to this magnitude, which keeps the result finite.
inline constexpr float kExpLimit = 88.3762626647949f;

// e^-x, as 2^n * e^-s with a whole n and |s| <= ln 2 / 2. The logistic function and Softmax need this sign.
ZELTORA_ALWAYS_INLINE float32x4_t ExpOfNegatedLanes(float32x4_t x) {
  constexpr float kLog2E = 1.44269504f;
  constexpr float kLn2High = 0.693359375f;  // nine bits, so that n times it is exact
  constexpr float kLn2Low = -2.12194440e-4f;
  constexpr float kBiasInLowBits = 0x1p23f + 127;

  x = vmaxq_f32(vminq_f32(x, vdupq_n_f32(kExpLimit)), vdupq_n_f32(-kExpLimit));
  const float32x4_t n = vrndmq_f32(vsubq_f32(vdupq_n_f32(0.5f), vmulq_n_f32(x, kLog2E)));
  const float32x4_t s = vaddq_f32(vfmaq_n_f32(x, n, kLn2High), vmulq_n_f32(n, kLn2Low));

  float32x4_t p = vdupq_n_f32(1.9875691500e-4f);
  for (const float term : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 0.5f})
    p = vsubq_f32(vdupq_n_f32(term), vmulq_f32(p, s));
  p = vaddq_f32(vsubq_f32(vmulq_f32(vmulq_f32(p, s), s), s), vdupq_n_f32(1));

  const uint32x4_t exponent = vreinterpretq_u32_f32(vaddq_f32(n, vdupq_n_f32(kBiasInLowBits)));
  return vmulq_f32(p, vreinterpretq_f32_u32(vshlq_n_u32(exponent, 23)));
}

ZELTORA_ALWAYS_INLINE float32x4_t ExpLanes(float32x4_t x) { return ExpOfNegatedLanes(vnegq_f32(x)); }

// The estimate after one Newton step: good to about 1e-5, and never above the true value by more than
// rounding.
ZELTORA_ALWAYS_INLINE float32x4_t ReciprocalLanes(float32x4_t x) {
  const float32x4_t estimate = vrecpeq_f32(x);
  return vmulq_f32(estimate, vrecpsq_f32(x, estimate));
}

}  // namespace zeltora::nn
