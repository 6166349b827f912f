// The arithmetic between YUV and RGB: full-range BT.601, chroma centred on 128, in 16.16 fixed point for
// bytes and in float32 where a float tensor is involved. Every kernel of this folder computes exactly these
// values, the vector forms included.
//
// The vector form of the YUV-to-RGB rule splits it: (Y * 65536 + 32768 + k * v) >> 16 equals
// Y + ((32768 + k * v) >> 16), for Y * 65536 has no low bits. So the chroma terms are computed once per
// chroma sample in 32 bits, and each pixel costs one 16-bit addition and a saturating narrow per channel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/neon.h"

namespace zeltora::nn {

struct Rgb8 {
  uint8_t r, g, b;
};

struct RgbF {
  float r, g, b;
};

struct Yuv8 {
  uint8_t y, u, v;
};

namespace color {

inline constexpr int32_t kHalf = 32768;
inline constexpr int32_t kChromaOffset = 128 * 65536 + kHalf;

// YUV to RGB.
inline constexpr int32_t kRv = 91881, kGu = -22544, kGv = -46793, kBu = 116130;
// RGB to YUV.
inline constexpr int32_t kYr = 19595, kYg = 38470, kYb = 7471;
inline constexpr int32_t kUr = -11056, kUg = -21712, kUb = 32768;
inline constexpr int32_t kVr = 32768, kVg = -27440, kVb = -5328;

constexpr uint8_t Saturate(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Limits to 0..255 and truncates; NaN gives 0.
constexpr uint8_t ClampTruncate(float value) {
  if (!(value > 0.0f)) return 0;
  return value >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(value);
}

}  // namespace color

constexpr Rgb8 mf_Kivo_YuvToRgb_U8(int32_t y, int32_t u, int32_t v) {
  using namespace color;
  u -= 128;
  v -= 128;
  const int32_t t = y * 65536 + kHalf;
  return {Saturate((t + kRv * v) >> 16), Saturate((t + kGu * u + kGv * v) >> 16),
          Saturate((t + kBu * u) >> 16)};
}

// Neither rounded nor clamped.
constexpr RgbF mf_Kivo_YuvToRgb_FL(uint8_t y, uint8_t u, uint8_t v) {
  const float fy = y, fu = u - 128.0f, fv = v - 128.0f;
  return {fy + 1.402f * fv, fy - 0.34414f * fu - 0.71414f * fv, fy + 1.772f * fu};
}

constexpr Yuv8 mf_Kivo_RgbToYuv_U8(int32_t r, int32_t g, int32_t b) {
  using namespace color;
  return {Saturate((kYr * r + kYg * g + kYb * b + kHalf) >> 16),
          Saturate((kUr * r + kUg * g + kUb * b + kChromaOffset) >> 16),
          Saturate((kVr * r + kVg * g + kVb * b + kChromaOffset) >> 16)};
}

constexpr Yuv8 mf_Kivo_RgbToYuv_FL(float r, float g, float b) {
  using color::ClampTruncate;
  return {ClampTruncate(0.299f * r + 0.587f * g + 0.114f * b),
          ClampTruncate(-0.1687f * r - 0.3313f * g + 0.5f * b + 128.0f),
          ClampTruncate(0.5f * r - 0.4187f * g - 0.0813f * b + 128.0f)};
}

// Truncated, without a rounding term.
constexpr uint8_t mf_Kivo_RgbToGray_U8(int32_t r, int32_t g, int32_t b) {
  using namespace color;
  return static_cast<uint8_t>((kYr * r + kYg * g + kYb * b) >> 16);
}

// What 8 chroma samples add to the Y of their pixels, per channel.
struct ChromaTerms {
  int16x8_t r, g, b;
};

namespace color {

ZELTORA_ALWAYS_INLINE int16x8_t Narrowed(int32x4_t low, int32x4_t high) {
  return vcombine_s16(vshrn_n_s32(low, 16), vshrn_n_s32(high, 16));
}

}  // namespace color

// From the bytes U and V.
ZELTORA_ALWAYS_INLINE ChromaTerms ChromaTermsOf(uint8x8_t u, uint8x8_t v) {
  using namespace color;
  const int16x8_t cu = vreinterpretq_s16_u16(vsubl_u8(u, vdup_n_u8(128)));
  const int16x8_t cv = vreinterpretq_s16_u16(vsubl_u8(v, vdup_n_u8(128)));
  const int32x4_t ul = vmovl_s16(vget_low_s16(cu)), uh = vmovl_s16(vget_high_s16(cu));
  const int32x4_t vl = vmovl_s16(vget_low_s16(cv)), vh = vmovl_s16(vget_high_s16(cv));
  const int32x4_t half = vdupq_n_s32(kHalf);
  return {Narrowed(vmlaq_n_s32(half, vl, kRv), vmlaq_n_s32(half, vh, kRv)),
          Narrowed(vmlaq_n_s32(vmlaq_n_s32(half, ul, kGu), vl, kGv),
                   vmlaq_n_s32(vmlaq_n_s32(half, uh, kGu), vh, kGv)),
          Narrowed(vmlaq_n_s32(half, ul, kBu), vmlaq_n_s32(half, uh, kBu))};
}

// The terms of samples 0..3 for pixels 0..7, and of 4..7 for pixels 8..15: one sample serves two pixels.
ZELTORA_ALWAYS_INLINE ChromaTerms LowPixels(const ChromaTerms& t) {
  return {vzip1q_s16(t.r, t.r), vzip1q_s16(t.g, t.g), vzip1q_s16(t.b, t.b)};
}
ZELTORA_ALWAYS_INLINE ChromaTerms HighPixels(const ChromaTerms& t) {
  return {vzip2q_s16(t.r, t.r), vzip2q_s16(t.g, t.g), vzip2q_s16(t.b, t.b)};
}

ZELTORA_ALWAYS_INLINE uint8x8_t AddTerm(uint8x8_t y, int16x8_t term) {
  return vqmovun_s16(vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(term), y)));
}

struct Rgb8x8 {
  uint8x8_t r, g, b;
};

ZELTORA_ALWAYS_INLINE Rgb8x8 RgbOf(uint8x8_t y, const ChromaTerms& t) {
  return {AddTerm(y, t.r), AddTerm(y, t.g), AddTerm(y, t.b)};
}

// Rule of the luma, for 8 pixels.
ZELTORA_ALWAYS_INLINE uint8x8_t LumaOf(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  using namespace color;
  const uint16x8_t r16 = vmovl_u8(r), g16 = vmovl_u8(g), b16 = vmovl_u8(b);
  uint32x4_t low = vmull_n_u16(vget_low_u16(r16), kYr);
  low = vmlal_n_u16(low, vget_low_u16(g16), kYg);
  low = vmlal_n_u16(low, vget_low_u16(b16), kYb);
  uint32x4_t high = vmull_n_u16(vget_high_u16(r16), kYr);
  high = vmlal_n_u16(high, vget_high_u16(g16), kYg);
  high = vmlal_n_u16(high, vget_high_u16(b16), kYb);
  return vqmovn_u16(vcombine_u16(vrshrn_n_u32(low, 16), vrshrn_n_u32(high, 16)));
}

namespace color {

// (kr * r + kg * g + 32768 * b + kChromaOffset) >> 16 for the first; kr and kg fit 16 bits.
template <int32_t kr, int32_t kg, int32_t kb>
ZELTORA_ALWAYS_INLINE uint8x8_t ChromaRule(int16x8_t r, int16x8_t g, int16x8_t b) {
  static_assert(kr == 32768 || kb == 32768);
  const int32x4_t offset = vdupq_n_s32(kChromaOffset);
  const auto half = [&](int16x4_t wide, int16x4_t x, int16x4_t y) ZELTORA_INLINE_LAMBDA {
    const int32x4_t sum = vaddq_s32(offset, vshll_n_s16(wide, 15));
    return kb == 32768 ? vmlal_n_s16(vmlal_n_s16(sum, x, kr), y, kg)
                       : vmlal_n_s16(vmlal_n_s16(sum, x, kg), y, kb);
  };
  const int16x8_t wide = kb == 32768 ? b : r;
  const int16x8_t x = kb == 32768 ? r : g;
  const int16x8_t y = kb == 32768 ? g : b;
  const int32x4_t low = half(vget_low_s16(wide), vget_low_s16(x), vget_low_s16(y));
  const int32x4_t high = half(vget_high_s16(wide), vget_high_s16(x), vget_high_s16(y));
  return vqmovun_s16(Narrowed(low, high));
}

}  // namespace color

struct Chroma8x8 {
  uint8x8_t u, v;
};

// U and V of 8 pixels.
ZELTORA_ALWAYS_INLINE Chroma8x8 ChromaOf(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  using namespace color;
  const int16x8_t r16 = vreinterpretq_s16_u16(vmovl_u8(r));
  const int16x8_t g16 = vreinterpretq_s16_u16(vmovl_u8(g));
  const int16x8_t b16 = vreinterpretq_s16_u16(vmovl_u8(b));
  return {ChromaRule<kUr, kUg, kUb>(r16, g16, b16), ChromaRule<kVr, kVg, kVb>(r16, g16, b16)};
}

// The odd bytes of 16.
ZELTORA_ALWAYS_INLINE uint8x8_t OddBytes(uint8x16_t x) { return vget_low_u8(vuzp2q_u8(x, x)); }

}  // namespace zeltora::nn
