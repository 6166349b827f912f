// Whole rows of YUV to planar RGB. A block is 16 pixels of one or two rows that share 8 chroma samples:
// their terms are computed once and serve up to four pixels each. A row takes exactly its width: blocks,
// then one block that overlaps the one before it, then single pixels. The chroma of a pixel beyond the last
// sample, in a row of odd width, is the last sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/neon.h"
#include "nn/cpu/image/color_rules.h"
#include "nn/cpu/image/image_geometry.h"

namespace zeltora::nn {

inline constexpr int kBlockPixels = 16;

// Sample j of U at u[j * kStep], of V at v[j * kStep].
struct PlanarChroma {
  static constexpr int kStep = 1;
  ZELTORA_ALWAYS_INLINE static Chroma8x8 Load(const uint8_t* u, const uint8_t* v, int j) {
    return {vld1_u8(u + j), vld1_u8(v + j)};
  }
};

template <bool kUFirst>
struct PairedChroma {
  static constexpr int kStep = 2;
  ZELTORA_ALWAYS_INLINE static Chroma8x8 Load(const uint8_t* u, const uint8_t* v, int j) {
    const uint8x8x2_t pairs = vld2_u8((kUFirst ? u : v) + 2 * j);
    return kUFirst ? Chroma8x8{pairs.val[0], pairs.val[1]} : Chroma8x8{pairs.val[1], pairs.val[0]};
  }
};

struct ByteSink {
  ZELTORA_ALWAYS_INLINE static void Store(const RgbPlanes<uint8_t>& out, int x, const Rgb8x8& rgb) {
    vst1_u8(out.r + x, rgb.r);
    vst1_u8(out.g + x, rgb.g);
    vst1_u8(out.b + x, rgb.b);
  }

  ZELTORA_ALWAYS_INLINE static void Block(const RgbPlanes<uint8_t>& out, int x, uint8x16_t luma,
                                          const ChromaTerms& terms) {
    Store(out, x, RgbOf(vget_low_u8(luma), LowPixels(terms)));
    Store(out, x + 8, RgbOf(vget_high_u8(luma), HighPixels(terms)));
  }

  static void Pixel(const RgbPlanes<uint8_t>& out, int x, uint8_t y, uint8_t u, uint8_t v) {
    const Rgb8 rgb = mf_Kivo_YuvToRgb_U8(y, u, v);
    out.r[x] = rgb.r;
    out.g[x] = rgb.g;
    out.b[x] = rgb.b;
  }
};

// Float RGB of 8 bytes of Y and the 4 samples that serve them, in the order of the scalar rule.
struct FloatSink {
  ZELTORA_ALWAYS_INLINE static void Store4(const RgbPlanes<float>& out, int x, float32x4_t y, float32x4_t u,
                                           float32x4_t v) {
    vst1q_f32(out.r + x, vaddq_f32(y, vmulq_n_f32(v, 1.402f)));
    vst1q_f32(out.g + x, vsubq_f32(vsubq_f32(y, vmulq_n_f32(u, 0.34414f)), vmulq_n_f32(v, 0.71414f)));
    vst1q_f32(out.b + x, vaddq_f32(y, vmulq_n_f32(u, 1.772f)));
  }

  ZELTORA_ALWAYS_INLINE static void Store8(const RgbPlanes<float>& out, int x, uint8x8_t luma, float32x4_t u,
                                           float32x4_t v) {
    const uint16x8_t y16 = vmovl_u8(luma);
    Store4(out, x, vcvtq_f32_u32(vmovl_u16(vget_low_u16(y16))), vzip1q_f32(u, u), vzip1q_f32(v, v));
    Store4(out, x + 4, vcvtq_f32_u32(vmovl_u16(vget_high_u16(y16))), vzip2q_f32(u, u), vzip2q_f32(v, v));
  }

  ZELTORA_ALWAYS_INLINE static void Block(const RgbPlanes<float>& out, int x, uint8x16_t luma,
                                          const Chroma8x8& chroma) {
    const auto centred = [](uint8x8_t c) ZELTORA_INLINE_LAMBDA {
      const int16x8_t c16 = vreinterpretq_s16_u16(vsubl_u8(c, vdup_n_u8(128)));
      return std::pair{vcvtq_f32_s32(vmovl_s16(vget_low_s16(c16))),
                       vcvtq_f32_s32(vmovl_s16(vget_high_s16(c16)))};
    };
    const auto [u_low, u_high] = centred(chroma.u);
    const auto [v_low, v_high] = centred(chroma.v);
    Store8(out, x, vget_low_u8(luma), u_low, v_low);
    Store8(out, x + 8, vget_high_u8(luma), u_high, v_high);
  }

  static void Pixel(const RgbPlanes<float>& out, int x, uint8_t y, uint8_t u, uint8_t v) {
    const RgbF rgb = mf_Kivo_YuvToRgb_FL(y, u, v);
    out.r[x] = rgb.r;
    out.g[x] = rgb.g;
    out.b[x] = rgb.b;
  }
};

// One or two rows of luma over one row of chroma.
template <int kRows, class T>
struct RowGroup {
  const uint8_t* luma[kRows];
  RgbPlanes<T> out[kRows];
  const uint8_t* u;
  const uint8_t* v;
};

// `samples` chroma samples serve `width` pixels; samples >= 1.
template <class Chroma, class Sink, int kRows, class T>
void ConvertRows(const RowGroup<kRows, T>& rows, int width, int samples) {
  const auto block = [&](int x) ZELTORA_INLINE_LAMBDA {
    const Chroma8x8 chroma = Chroma::Load(rows.u, rows.v, x / 2);
    if constexpr (std::is_same_v<T, uint8_t>) {
      const ChromaTerms terms = ChromaTermsOf(chroma.u, chroma.v);
      for (int r = 0; r < kRows; ++r) Sink::Block(rows.out[r], x, vld1q_u8(rows.luma[r] + x), terms);
    } else {
      for (int r = 0; r < kRows; ++r) Sink::Block(rows.out[r], x, vld1q_u8(rows.luma[r] + x), chroma);
    }
  };
  int x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) block(x);
  if (x < width && width >= kBlockPixels) {
    block((width - kBlockPixels) & ~1);
    x = ((width - kBlockPixels) & ~1) + kBlockPixels;
  }
  for (; x < width; ++x) {
    const int j = std::min(x / 2, samples - 1) * Chroma::kStep;
    for (int r = 0; r < kRows; ++r) Sink::Pixel(rows.out[r], x, rows.luma[r][x], rows.u[j], rows.v[j]);
  }
}

// A row of YUYV: pixel pairs of 4 bytes Y0 U Y1 V.
inline void ConvertYuyvRow(const uint8_t* row, const RgbPlanes<uint8_t>& out, int width) {
  const auto block = [&](int x) ZELTORA_INLINE_LAMBDA {
    const uint8x8x4_t quads = vld4_u8(row + 2 * x);
    const ChromaTerms terms = ChromaTermsOf(quads.val[1], quads.val[3]);
    const Rgb8x8 even = RgbOf(quads.val[0], terms), odd = RgbOf(quads.val[2], terms);
    vst2_u8(out.r + x, (uint8x8x2_t{{even.r, odd.r}}));
    vst2_u8(out.g + x, (uint8x8x2_t{{even.g, odd.g}}));
    vst2_u8(out.b + x, (uint8x8x2_t{{even.b, odd.b}}));
  };
  int x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) block(x);
  if (x < width && width >= kBlockPixels) {
    block((width - kBlockPixels) & ~1);
    x = ((width - kBlockPixels) & ~1) + kBlockPixels;
  }
  const int last_pair = std::max(width / 2 - 1, 0);
  for (; x < width; ++x) {
    const uint8_t* const pair = row + 4 * std::min(x / 2, last_pair);
    ByteSink::Pixel(out, x, row[2 * x], pair[1], pair[3]);
  }
}

}  // namespace zeltora::nn
