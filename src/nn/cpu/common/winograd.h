// Winograd's minimal filtering F(2, 3) along one axis: two neighbouring outputs of a three-tap filter from
// four products instead of six. The four inputs are transformed, multiplied one by one with the filter's
// transform (the network's writer has made that), and the products transformed back. Nested along several
// axes, it turns a convolution into one matrix product for each position of the transformed tile.
//
// The lanes of the vectors are independent. Integer lanes wrap.
#pragma once

#include <array>

#include "base/neon.h"

namespace zeltora::nn::winograd {

ZELTORA_ALWAYS_INLINE float32x4_t Add(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
ZELTORA_ALWAYS_INLINE float32x4_t Subtract(float32x4_t a, float32x4_t b) { return vsubq_f32(a, b); }
ZELTORA_ALWAYS_INLINE int32x4_t Add(int32x4_t a, int32x4_t b) { return vaddq_s32(a, b); }
ZELTORA_ALWAYS_INLINE int32x4_t Subtract(int32x4_t a, int32x4_t b) { return vsubq_s32(a, b); }
ZELTORA_ALWAYS_INLINE int16x8_t Add(int16x8_t a, int16x8_t b) { return vaddq_s16(a, b); }
ZELTORA_ALWAYS_INLINE int16x8_t Subtract(int16x8_t a, int16x8_t b) { return vsubq_s16(a, b); }
ZELTORA_ALWAYS_INLINE int16x4_t Add(int16x4_t a, int16x4_t b) { return vadd_s16(a, b); }
ZELTORA_ALWAYS_INLINE int16x4_t Subtract(int16x4_t a, int16x4_t b) { return vsub_s16(a, b); }

template <class V>
ZELTORA_ALWAYS_INLINE std::array<V, 4> TransformInputs(V d0, V d1, V d2, V d3) {
  return {Subtract(d0, d2), Add(d1, d2), Subtract(d2, d1), Subtract(d1, d3)};
}

// The first output does not depend on the last input.
template <class V>
ZELTORA_ALWAYS_INLINE std::array<V, 2> TransformProducts(V m0, V m1, V m2, V m3) {
  return {Add(m0, Add(m1, m2)), Subtract(m1, Add(m2, m3))};
}

}  // namespace zeltora::nn::winograd
