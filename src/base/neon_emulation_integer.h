// For base/neon_emulation.h alone: integer intrinsics that SIMDe gets right but works out lane by lane, each
// in a few SSE instructions. tests/base/neon_integer_test.cc compares them with their definitions.
#pragma once

#include <immintrin.h>
#include <simde/arm/neon.h>

namespace zeltora::neon_emulation {

// A 64-bit vector travels as a double, which keeps it out of the general registers.
template <class Half>
inline __m128i FromHalf(Half half) {
  return _mm_castpd_si128(_mm_set_sd(__builtin_bit_cast(double, half)));
}

template <class Half>
inline Half LowHalf(__m128i whole) {
  return __builtin_bit_cast(Half, _mm_cvtsd_f64(_mm_castsi128_pd(whole)));
}

// Each step sees the indices from its own sixteen on, and cancels what the step before found for them.
inline __m128i LookUp64(const uint8x16x4_t& table, __m128i index) {
  __m128i found = _mm_shuffle_epi8(__m128i(table.val[0]), index);
  for (int i = 1; i < 4; ++i) {
    const __m128i rest = _mm_sub_epi8(index, _mm_set1_epi8(static_cast<char>(16 * i)));
    found = _mm_xor_si128(found, _mm_shuffle_epi8(__m128i(table.val[i] ^ table.val[i - 1]), rest));
  }
  return found;
}

}  // namespace zeltora::neon_emulation

// Halves of a register.
#undef vget_low_u8
#undef vcombine_u8
#undef vcombine_u16
inline uint8x8_t vget_low_u8(uint8x16_t a) { return zeltora::neon_emulation::LowHalf<uint8x8_t>(__m128i(a)); }
inline uint8x16_t vcombine_u8(uint8x8_t low, uint8x8_t high) {
  using zeltora::neon_emulation::FromHalf;
  return uint8x16_t(_mm_unpacklo_epi64(FromHalf(low), FromHalf(high)));
}
inline uint16x8_t vcombine_u16(uint16x4_t low, uint16x4_t high) {
  return uint16x8_t(vcombine_u8(uint8x8_t(low), uint8x8_t(high)));
}

// Widening.
#undef vmovl_u8
#undef vmovl_high_u8
#undef vaddw_u8
#undef vaddl_u8
#undef vaddl_high_u8
#undef vsubl_u8
#undef vsubl_high_u8
#undef vmull_u8
#undef vmull_high_u8
#undef vmlal_u8
#undef vmlal_high_u8
inline uint16x8_t vmovl_u8(uint8x8_t a) {
  return uint16x8_t(_mm_cvtepu8_epi16(zeltora::neon_emulation::FromHalf(a)));
}
inline uint16x8_t vmovl_high_u8(uint8x16_t a) {
  return uint16x8_t(_mm_unpackhi_epi8(__m128i(a), _mm_setzero_si128()));
}
inline uint16x8_t vaddw_u8(uint16x8_t a, uint8x8_t b) { return a + vmovl_u8(b); }
inline uint16x8_t vaddl_u8(uint8x8_t a, uint8x8_t b) { return vmovl_u8(a) + vmovl_u8(b); }
inline uint16x8_t vaddl_high_u8(uint8x16_t a, uint8x16_t b) { return vmovl_high_u8(a) + vmovl_high_u8(b); }
inline uint16x8_t vsubl_u8(uint8x8_t a, uint8x8_t b) { return vmovl_u8(a) - vmovl_u8(b); }
inline uint16x8_t vsubl_high_u8(uint8x16_t a, uint8x16_t b) { return vmovl_high_u8(a) - vmovl_high_u8(b); }
inline uint16x8_t vmull_u8(uint8x8_t a, uint8x8_t b) { return vmovl_u8(a) * vmovl_u8(b); }
inline uint16x8_t vmull_high_u8(uint8x16_t a, uint8x16_t b) { return vmovl_high_u8(a) * vmovl_high_u8(b); }
inline uint16x8_t vmlal_u8(uint16x8_t a, uint8x8_t b, uint8x8_t c) { return a + vmull_u8(b, c); }
inline uint16x8_t vmlal_high_u8(uint16x8_t a, uint8x16_t b, uint8x16_t c) { return a + vmull_high_u8(b, c); }

#undef vmull_u16
#undef vmull_high_u16
#undef vmlal_u16
#undef vmlal_high_u16
inline uint32x4_t vmull_u16(uint16x4_t a, uint16x4_t b) {
  const __m128i x = zeltora::neon_emulation::FromHalf(a), y = zeltora::neon_emulation::FromHalf(b);
  return uint32x4_t(_mm_unpacklo_epi16(_mm_mullo_epi16(x, y), _mm_mulhi_epu16(x, y)));
}
inline uint32x4_t vmull_high_u16(uint16x8_t a, uint16x8_t b) {
  return uint32x4_t(_mm_unpackhi_epi16(__m128i(a * b), _mm_mulhi_epu16(__m128i(a), __m128i(b))));
}
inline uint32x4_t vmlal_u16(uint32x4_t a, uint16x4_t b, uint16x4_t c) { return a + vmull_u16(b, c); }
inline uint32x4_t vmlal_high_u16(uint32x4_t a, uint16x8_t b, uint16x8_t c) {
  return a + vmull_high_u16(b, c);
}

// Pairwise sums.
#undef vpaddlq_u8
#undef vpadalq_u8
inline uint16x8_t vpaddlq_u8(uint8x16_t a) {
  return uint16x8_t(_mm_maddubs_epi16(__m128i(a), _mm_set1_epi8(1)));
}
inline uint16x8_t vpadalq_u8(uint16x8_t a, uint8x16_t b) { return a + vpaddlq_u8(b); }

// Narrowing. A carry out of the rounding lies above the bits that are kept.
#undef vmovn_u16
#undef vmovn_u32
#undef vmovn_high_u16
#undef vqmovun_s32
#undef vrshrn_n_u16
#undef vrshrn_n_u32
inline uint8x8_t vmovn_u16(uint16x8_t a) {
  const __m128i even = _mm_set1_epi64x(0x0E0C0A0806040200);
  return zeltora::neon_emulation::LowHalf<uint8x8_t>(_mm_shuffle_epi8(__m128i(a), even));
}
inline uint16x4_t vmovn_u32(uint32x4_t a) {
  const __m128i even = _mm_set1_epi64x(0x0D0C090805040100);
  return zeltora::neon_emulation::LowHalf<uint16x4_t>(_mm_shuffle_epi8(__m128i(a), even));
}
inline uint8x16_t vmovn_high_u16(uint8x8_t low, uint16x8_t a) { return vcombine_u8(low, vmovn_u16(a)); }
inline uint16x4_t vqmovun_s32(int32x4_t a) {
  return zeltora::neon_emulation::LowHalf<uint16x4_t>(_mm_packus_epi32(__m128i(a), __m128i(a)));
}
inline uint8x8_t vrshrn_n_u16(uint16x8_t a, int n) { return vmovn_u16((a + vdupq_n_u16(1 << (n - 1))) >> n); }
inline uint16x4_t vrshrn_n_u32(uint32x4_t a, int n) {
  return vmovn_u32((a + vdupq_n_u32(1u << (n - 1))) >> n);
}

// Halving and doubling arithmetic.
#undef vabdq_u8
#undef vhaddq_u8
#undef vrhaddq_u8
#undef vqdmulhq_s16
inline uint8x16_t vabdq_u8(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b) - vminq_u8(a, b); }
inline uint8x16_t vrhaddq_u8(uint8x16_t a, uint8x16_t b) {
  return uint8x16_t(_mm_avg_epu8(__m128i(a), __m128i(b)));
}
inline uint8x16_t vhaddq_u8(uint8x16_t a, uint8x16_t b) { return ~vrhaddq_u8(~a, ~b); }
inline int16x8_t vqdmulhq_s16(int16x8_t a, int16x8_t b) {
  const __m128i high = _mm_mulhi_epi16(__m128i(a), __m128i(b));
  const __m128i low = _mm_mullo_epi16(__m128i(a), __m128i(b));
  return int16x8_t(_mm_or_si128(_mm_adds_epi16(high, high), _mm_srli_epi16(low, 15)));
}

// Rearranging.
#undef vtrn1q_u8
#undef vtrn2q_u8
#undef vdupq_laneq_u16
#undef vst2q_u8
inline uint8x16_t vtrn1q_u8(uint8x16_t a, uint8x16_t b) {
  return uint8x16_t((uint16x8_t(a) & 0xFF) | uint16x8_t(b) << 8);
}
inline uint8x16_t vtrn2q_u8(uint8x16_t a, uint8x16_t b) {
  return uint8x16_t(uint16x8_t(a) >> 8 | (uint16x8_t(b) & 0xFF00));
}
inline uint16x8_t vdupq_laneq_u16(uint16x8_t a, int lane) {
  return uint16x8_t(_mm_shuffle_epi8(__m128i(a), _mm_set1_epi16(static_cast<short>(0x0202 * lane + 0x0100))));
}
inline void vst2q_u8(uint8_t* to, uint8x16x2_t v) {
  vst1q_u8(to, vzip1q_u8(v.val[0], v.val[1]));
  vst1q_u8(to + 16, vzip2q_u8(v.val[0], v.val[1]));
}

// Table look-ups.
#undef vqtbl1q_u8
#undef vqtbl4q_u8
#undef vqtbx4q_u8
inline uint8x16_t vqtbl1q_u8(uint8x16_t table, uint8x16_t index) {
  // Indices from 16 on get their top bit set, which makes the shuffle give 0.
  return uint8x16_t(_mm_shuffle_epi8(__m128i(table), _mm_adds_epu8(__m128i(index), _mm_set1_epi8(0x70))));
}
inline uint8x16_t vqtbx4q_u8(uint8x16_t fallback, const uint8x16x4_t& table, uint8x16_t index) {
  const __m128i found = zeltora::neon_emulation::LookUp64(table, __m128i(index));
  const __m128i outside = _mm_adds_epu8(__m128i(index), _mm_set1_epi8(64));
  return uint8x16_t(_mm_blendv_epi8(found, __m128i(fallback), outside));
}
inline uint8x16_t vqtbl4q_u8(const uint8x16x4_t& table, uint8x16_t index) {
  return vqtbx4q_u8(uint8x16_t{}, table, index);
}

// Across a register.
#undef vmaxvq_u8
inline uint8_t vmaxvq_u8(uint8x16_t a) {
  const __m128i inverse = __m128i(~a);
  return ~_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_min_epu8(inverse, _mm_srli_epi16(inverse, 8))));
}
