// NEON on x86-64, for base/neon.h alone: SIMDe, with what it lacks supplied and what it gets wrong mended.
// tests/base/neon_test.cc pins the results here and on AArch64.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#define SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_NO_CHECK_IMMEDIATE_CONSTANT
#include <simde/arm/neon.h>

#include "base/neon_emulation_integer.h"
#include "base/numeric.h"

namespace zeltora::neon_emulation {

// GCC's own vector types, on which the operators work lane by lane.
using F32x4 = float __attribute__((vector_size(16)));
using I32x4 = int32_t __attribute__((vector_size(16)));
using U32x4 = uint32_t __attribute__((vector_size(16)));

template <class To, class From>
inline To As(From value) {
  static_assert(sizeof(To) == sizeof(From));
  To result;
  std::memcpy(&result, &value, sizeof(result));
  return result;
}

template <class Lane, class Result, class Function>
inline Result MapLanes(float32x4_t value, Function function) {
  float in[4];
  std::memcpy(in, &value, sizeof(in));
  const Lane out[4] = {function(in[0]), function(in[1]), function(in[2]), function(in[3])};
  Result result;
  std::memcpy(&result, out, sizeof(result));
  return result;
}

inline constexpr uint32_t kSignBit = 0x80000000;
inline constexpr uint32_t kInfinity = 0x7F800000;
inline constexpr uint32_t kMantissa = 0x007FFFFF;
inline constexpr uint32_t kQuietBit = 0x00400000;

// FRECPE, for any operand.
inline float ReciprocalEstimate(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = bits & kSignBit;
  uint32_t magnitude = bits & ~kSignBit;
  if (magnitude > kInfinity) return std::bit_cast<float>(bits | kQuietBit);
  if (magnitude == kInfinity) return std::bit_cast<float>(sign);
  if (magnitude < (1 << 21)) return std::bit_cast<float>(sign | kInfinity);

  int exponent = static_cast<int>(magnitude >> 23);
  if (exponent == 0) {
    exponent = magnitude & kQuietBit ? 0 : -1;
    magnitude <<= 1 - exponent;
  }
  const uint32_t scaled = 2 * (256 + ((magnitude & kMantissa) >> 15)) + 1;
  const uint32_t estimate = (((1 << 19) / scaled + 1) / 2) << 15;  // with its leading one
  const int result_exponent = 253 - exponent;
  if (result_exponent <= 0) return std::bit_cast<float>(sign | estimate >> (1 - result_exponent));
  return std::bit_cast<float>(sign | result_exponent << 23 | (estimate & kMantissa));
}

[[gnu::cold, gnu::noinline]] inline float32x4_t ReciprocalEstimateByLane(float32x4_t value) {
  return MapLanes<float, float32x4_t>(value, [](float x) { return ReciprocalEstimate(x); });
}

// For normal numbers: the reciprocal of the middle of the operand's interval, rounded to 8 mantissa bits.
inline float32x4_t ReciprocalEstimate(float32x4_t value) {
  constexpr uint32_t kKept = 0xFFFF8000, kHalfStep = 0x4000;
  const U32x4 bits = As<U32x4>(value);
  const I32x4 exponent = As<I32x4>(bits + bits + (127u << 24));  // 1 has become the least signed value
  if (_mm_movemask_ps(As<__m128>(exponent >= (124 << 24)))) return ReciprocalEstimateByLane(value);
  const F32x4 reciprocal = 1.0f / As<F32x4>((bits & kKept) | kHalfStep);
  return As<float32x4_t>((As<U32x4>(reciprocal) + kHalfStep) & kKept);
}

// FRSQRTE.
inline float ReciprocalSqrtEstimate(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if (std::isnan(value)) return std::bit_cast<float>(bits | kQuietBit);
  if (value == 0) return std::bit_cast<float>(bits | kInfinity);
  if (value < 0) return std::bit_cast<float>(kInfinity | kQuietBit);
  if (bits == kInfinity) return 0;

  int exponent = static_cast<int>(bits >> 23);
  uint32_t fraction = bits & kMantissa;
  if (exponent == 0) {
    const int shift = std::countl_zero(fraction) - 8;
    exponent = 1 - shift;
    fraction = (fraction << shift) & kMantissa;
  }
  const uint32_t scaled = exponent & 1 ? 2 * (128 + (fraction >> 16)) + 1 : 4 * (128 + (fraction >> 16)) + 2;
  const auto root = static_cast<uint32_t>(std::ceil(std::sqrt(0x1p28 / scaled)));
  return std::bit_cast<float>(static_cast<uint32_t>((380 - exponent) / 2) << 23 | ((root / 2) & 255) << 15);
}

// FRECPS and FRSQRTS: (constant - a * b) * scale in one rounding, with 0 * infinity counted as 0.
inline float32x4_t NewtonStep(float32x4_t a, float32x4_t b, float constant, float scale) {
  const __m128 step = _mm_mul_ps(_mm_fnmadd_ps(a, b, _mm_set1_ps(constant)), _mm_set1_ps(scale));
  const __m128 invalid = _mm_and_ps(_mm_cmpord_ps(a, b), _mm_cmpunord_ps(step, step));
  return _mm_blendv_ps(step, _mm_set1_ps(constant * scale), invalid);
}

// Truncates and saturates; NaN gives 0.
inline int32x4_t ToInt32(float32x4_t value) {
  const __m128i truncated = _mm_cvttps_epi32(_mm_and_ps(value, _mm_cmpord_ps(value, value)));
  return As<int32x4_t>(truncated) ^ As<int32x4_t>(_mm_cmpge_ps(value, _mm_set1_ps(0x1p31f)));
}

inline uint32x4_t ToUint32(float32x4_t value) {
  return MapLanes<uint32_t, uint32x4_t>(value, [](float x) { return SaturateCast<uint32_t>(x); });
}

// What truncation leaves is exact; from a half on, it moves the result one further from zero. The step
// carries the value's sign, so that a zero keeps its own.
inline float32x4_t RoundHalfAway(float32x4_t value) {
  const __m128 sign = _mm_and_ps(value, _mm_set1_ps(-0.0f));
  const __m128 truncated = _mm_round_ps(value, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m128 left = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(value, truncated));
  const __m128 away = _mm_and_ps(_mm_cmpge_ps(left, _mm_set1_ps(0.5f)), _mm_set1_ps(1.0f));
  return As<float32x4_t>(_mm_add_ps(truncated, _mm_or_ps(away, sign)));
}

// FMAX and FMIN: a NaN in either operand comes through, and -0 is less than +0.
inline float32x4_t Max(float32x4_t a, float32x4_t b) {
  return _mm_blendv_ps(_mm_and_ps(_mm_max_ps(a, b), _mm_max_ps(b, a)), _mm_add_ps(a, b),
                       _mm_cmpunord_ps(a, b));
}

inline float32x4_t Min(float32x4_t a, float32x4_t b) {
  return _mm_blendv_ps(_mm_or_ps(_mm_min_ps(a, b), _mm_min_ps(b, a)), _mm_add_ps(a, b),
                       _mm_cmpunord_ps(a, b));
}

// Stores the registers of a tuple such as float32x4x2_t one after another.
template <class Tuple>
inline void StoreTuple(void* destination, Tuple tuple) {
  std::memcpy(destination, &tuple, sizeof(tuple));
}

}  // namespace zeltora::neon_emulation

// Estimates.
#undef vrecpeq_f32
#undef vrecpsq_f32
#undef vrsqrteq_f32
#undef vrsqrtsq_f32
inline float32x4_t vrecpeq_f32(float32x4_t a) { return zeltora::neon_emulation::ReciprocalEstimate(a); }
inline float32x4_t vrecpsq_f32(float32x4_t a, float32x4_t b) {
  return zeltora::neon_emulation::NewtonStep(a, b, 2.0f, 1.0f);
}
inline float32x4_t vrsqrteq_f32(float32x4_t a) {
  using namespace zeltora::neon_emulation;
  return MapLanes<float, float32x4_t>(a, ReciprocalSqrtEstimate);
}
inline float32x4_t vrsqrtsq_f32(float32x4_t a, float32x4_t b) {
  return zeltora::neon_emulation::NewtonStep(a, b, 3.0f, 0.5f);
}

// Float arithmetic.
#undef vfmaq_f32
#undef vfmaq_n_f32
#undef vfmaq_lane_f32
#undef vfmaq_laneq_f32
#undef vmaxq_f32
#undef vminq_f32
inline float32x4_t vfmaq_f32(float32x4_t a, float32x4_t b, float32x4_t c) { return _mm_fmadd_ps(b, c, a); }
inline float32x4_t vfmsq_f32(float32x4_t a, float32x4_t b, float32x4_t c) { return _mm_fnmadd_ps(b, c, a); }
inline float32x4_t vfmaq_n_f32(float32x4_t a, float32x4_t b, float c) {
  return vfmaq_f32(a, b, vdupq_n_f32(c));
}
inline float32x4_t vfmsq_n_f32(float32x4_t a, float32x4_t b, float c) {
  return vfmsq_f32(a, b, vdupq_n_f32(c));
}
#define vfmaq_lane_f32(a, b, v, lane) vfmaq_n_f32(a, b, vget_lane_f32(v, lane))
#define vfmaq_laneq_f32(a, b, v, lane) vfmaq_n_f32(a, b, vgetq_lane_f32(v, lane))
#define vfmsq_laneq_f32(a, b, v, lane) vfmsq_n_f32(a, b, vgetq_lane_f32(v, lane))
inline float32x4_t vmaxq_f32(float32x4_t a, float32x4_t b) { return zeltora::neon_emulation::Max(a, b); }
inline float32x4_t vminq_f32(float32x4_t a, float32x4_t b) { return zeltora::neon_emulation::Min(a, b); }
inline float32x4_t vdivq_f32(float32x4_t a, float32x4_t b) { return _mm_div_ps(a, b); }
inline float32x4_t vsqrtq_f32(float32x4_t a) { return _mm_sqrt_ps(a); }
inline float32x4_t vrndaq_f32(float32x4_t a) { return zeltora::neon_emulation::RoundHalfAway(a); }

// Float to integer.
#undef vcvtq_s32_f32
#undef vcvtq_u32_f32
inline int32x4_t vcvtq_s32_f32(float32x4_t a) { return zeltora::neon_emulation::ToInt32(a); }
inline uint32x4_t vcvtq_u32_f32(float32x4_t a) { return zeltora::neon_emulation::ToUint32(a); }
inline int32x4_t vcvtaq_s32_f32(float32x4_t a) { return vcvtq_s32_f32(vrndaq_f32(a)); }
inline int32x4_t vcvtmq_s32_f32(float32x4_t a) { return vcvtq_s32_f32(_mm_floor_ps(a)); }
inline int32x4_t vcvtnq_s32_f32(float32x4_t a) {
  return vcvtq_s32_f32(_mm_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// Integer arithmetic at the ends of a lane. A shift by a register takes the signed low byte of each lane.
#undef vrshlq_s32
#undef vrshlq_s64
#undef vqdmulhq_s32
// Right by k as (value >> (k - 1) + 1) >> 1 would overflow: the last bit shifted out is added instead.
inline int32x4_t vrshlq_s32(int32x4_t a, int32x4_t b) {
  const __m128i shift = _mm_srai_epi32(_mm_slli_epi32(__m128i(b), 24), 24);
  const __m128i but_one = _mm_srav_epi32(__m128i(a), _mm_xor_si128(shift, _mm_set1_epi32(-1)));
  const __m128i right = _mm_add_epi32(_mm_srai_epi32(but_one, 1), _mm_and_si128(but_one, _mm_set1_epi32(1)));
  return int32x4_t(
      _mm_blendv_epi8(_mm_sllv_epi32(__m128i(a), shift), right, _mm_cmpgt_epi32(_mm_setzero_si128(), shift)));
}
// SIMDe leaves a negative value at -1 when shifted right by more than 64; by 64 it gives the instruction's 0.
inline int64x2_t vrshlq_s64(int64x2_t a, int64x2_t b) {
  const __m128i low_byte = _mm_and_si128(__m128i(b), _mm_set1_epi64x(0xFF));
  const __m128i too_far = _mm_and_si128(_mm_cmpgt_epi64(low_byte, _mm_set1_epi64x(127)),
                                        _mm_cmpgt_epi64(_mm_set1_epi64x(192), low_byte));
  return simde_vrshlq_s64(a, int64x2_t(_mm_blendv_epi8(__m128i(b), _mm_set1_epi64x(-64), too_far)));
}
// SIMDe's doubled product of the least value with itself wraps to it; the instruction saturates.
inline int32x4_t vqdmulhq_s32(int32x4_t a, int32x4_t b) {
  const int32x4_t least = vdupq_n_s32(INT32_MIN);
  return simde_vqdmulhq_s32(a, b) ^ int32x4_t((a == least) & (b == least));
}

// Loads of several registers, which the emulation otherwise makes element by element.
#undef vld1q_u8_x4
#undef vld1q_f32_x2
#undef vld1q_f32_x4
inline uint8x16x4_t vld1q_u8_x4(const uint8_t* p) {
  return {{vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)}};
}
inline float32x4x2_t vld1q_f32_x2(const float* p) { return {{vld1q_f32(p), vld1q_f32(p + 4)}}; }
inline float32x4x4_t vld1q_f32_x4(const float* p) {
  return {{vld1q_f32(p), vld1q_f32(p + 4), vld1q_f32(p + 8), vld1q_f32(p + 12)}};
}

// Widening from, and narrowing into, the upper half of a register.
#define vmlal_high_lane_s16(a, b, v, lane) vmlal_lane_s16(a, vget_high_s16(b), v, lane)
#define vmlal_high_laneq_s16(a, b, v, lane) vmlal_laneq_s16(a, vget_high_s16(b), v, lane)
#define vmlal_high_lane_u16(a, b, v, lane) vmlal_lane_u16(a, vget_high_u16(b), v, lane)
#define vmlal_high_laneq_u16(a, b, v, lane) vmlal_laneq_u16(a, vget_high_u16(b), v, lane)
#define vmull_high_laneq_s16(a, v, lane) vmull_laneq_s16(vget_high_s16(a), v, lane)
#define vmull_high_n_s16(a, n) vmull_n_s16(vget_high_s16(a), n)
#define vmull_high_n_u16(a, n) vmull_n_u16(vget_high_u16(a), n)
#define vmull_high_n_s32(a, n) vmull_n_s32(vget_high_s32(a), n)
#define vshll_high_n_u8(a, n) vshll_n_u8(vget_high_u8(a), n)
#define vshll_high_n_u16(a, n) vshll_n_u16(vget_high_u16(a), n)
#define vshll_high_n_s16(a, n) vshll_n_s16(vget_high_s16(a), n)
#define vqmovun_high_s16(low, a) vcombine_u8(low, vqmovun_s16(a))
#define vqmovun_high_s32(low, a) vcombine_u16(low, vqmovun_s32(a))
#define vshrn_high_n_u16(low, a, n) vcombine_u8(low, vshrn_n_u16(a, n))
#define vshrn_high_n_u32(low, a, n) vcombine_u16(low, vshrn_n_u32(a, n))
#define vshrn_high_n_s32(low, a, n) vcombine_s16(low, vshrn_n_s32(a, n))
#define vrshrn_high_n_u16(low, a, n) vcombine_u8(low, vrshrn_n_u16(a, n))
#define vrshrn_high_n_u32(low, a, n) vcombine_u16(low, vrshrn_n_u32(a, n))
#define vrshrn_high_n_s32(low, a, n) vcombine_s16(low, vrshrn_n_s32(a, n))

// Bit counts and minima across a register, which SIMDe works out lane by lane.
#undef vcntq_u8
#undef vminvq_u8
#undef vminvq_u16
inline uint8x16_t vcntq_u8(uint8x16_t a) {
  const __m128i counts = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m128i low = _mm_and_si128(__m128i(a), _mm_set1_epi8(15));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(__m128i(a), 4), _mm_set1_epi8(15));
  return uint8x16_t(_mm_add_epi8(_mm_shuffle_epi8(counts, low), _mm_shuffle_epi8(counts, high)));
}
inline uint16_t vminvq_u16(uint16x8_t a) { return _mm_cvtsi128_si32(_mm_minpos_epu16(__m128i(a))); }
inline uint8_t vminvq_u8(uint8x16_t a) {
  return vminvq_u16(uint16x8_t(_mm_min_epu8(__m128i(a), _mm_srli_epi16(__m128i(a), 8))));
}

// Stores of several registers.
inline void vst1q_f32_x2(float* to, float32x4x2_t v) { zeltora::neon_emulation::StoreTuple(to, v); }
inline void vst1q_f32_x3(float* to, float32x4x3_t v) { zeltora::neon_emulation::StoreTuple(to, v); }
inline void vst1q_f32_x4(float* to, float32x4x4_t v) { zeltora::neon_emulation::StoreTuple(to, v); }
inline void vst1q_u8_x2(uint8_t* to, uint8x16x2_t v) { zeltora::neon_emulation::StoreTuple(to, v); }
inline void vst1q_u8_x4(uint8_t* to, uint8x16x4_t v) { zeltora::neon_emulation::StoreTuple(to, v); }

// Not the same bits as on AArch64.
#undef vmlaq_f32
#undef vmlaq_n_f32
#undef vmlsq_f32
#undef vmlsq_n_f32
#undef vaddvq_f32
#undef vqrdmulhq_s32
#undef vqrdmulhq_n_s32
