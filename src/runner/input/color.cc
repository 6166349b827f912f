/*
 * Converts NV12 or NV21 to BGR in integer arithmetic, and swaps the first and third bytes of
 * 24-bit pixels. ConvertToBgr checks the images and hands ConvertRowPair two luma rows with the
 * chroma row they share. The pair order is a template argument, so the two formats differ only in
 * which byte is read as U. Vector steps of 16 pixels and the scalar loop after them compute the
 * same values.
 */
#include "runner/input/color.h"

#include <utility>

#include "base/neon.h"
#include "base/numeric.h"
#include "image/image.h"

namespace zeltora::input_prep {
namespace {

constexpr int kStep = 16;  // pixels
constexpr int kFractionBits = 5;
constexpr int16_t kHalf = 1 << (kFractionBits - 1);
// The factors count in 1/32, so 57 means 1.78125. The largest magnitude, 57 * 128 = 7,296, leaves
// ample room in a signed 16-bit lane.
constexpr int16_t kBlueFromU = 57;
constexpr int16_t kGreenFromU = -11;
constexpr int16_t kGreenFromV = -23;
constexpr int16_t kRedFromV = 45;
constexpr uint8_t kNeutralChroma = 128;

// Two rows that share their chroma.
struct RowPair {
  const uint8_t* luma[2];
  const uint8_t* chroma;
  uint8_t* bgr[2];
};

ZELTORA_ALWAYS_INLINE int16x8_t Centered(uint8x8_t chroma) {
  // A chroma byte of 100 wraps to 65,508, which read as signed is -28.
  return vreinterpretq_s16_u16(vsubl_u8(chroma, vdup_n_u8(kNeutralChroma)));
}

// Each of the eight offsets serves two neighbouring pixels.
ZELTORA_ALWAYS_INLINE uint8x16_t AddToLuma(uint8x16_t luma, int16x8_t offsets) {
  const auto add = [](uint8x8_t y, int16x8_t offset) ZELTORA_INLINE_LAMBDA {
    // The unsigned addition is right modulo 65,536; read back as signed, the sum is clamped to 0
    // to 255 by the narrowing.
    return vqmovun_s16(vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(offset), y)));
  };
  return vcombine_u8(add(vget_low_u8(luma), vzip1q_s16(offsets, offsets)),
                     add(vget_high_u8(luma), vzip2q_s16(offsets, offsets)));
}

// Luma has no fraction, so the chroma terms are rounded on their own, once for a block.
template <int kIndexOfU>
void ConvertRowPair(const RowPair rows, int width) {
  int x = 0;
  for (; x + kStep <= width; x += kStep) {
    // Sixteen pixels share eight pairs, which also take 16 bytes, so x indexes luma and chroma
    // alike.
    const uint8x8x2_t pairs = vld2_u8(rows.chroma + x);
    const int16x8_t u = Centered(pairs.val[kIndexOfU]);
    const int16x8_t v = Centered(pairs.val[1 - kIndexOfU]);
    const int16x8_t half = vdupq_n_s16(kHalf);
    // U = 100 and V = 150 give blue (-1,596 + 16) >> 5 = -50, green (308 - 506 + 16) >> 5 = -6 and
    // red (990 + 16) >> 5 = 31. Luma 120 then becomes 70, 114, 151.
    const int16x8_t blue = vshrq_n_s16(vmlaq_n_s16(half, u, kBlueFromU), kFractionBits);
    const int16x8_t green =
        vshrq_n_s16(vmlaq_n_s16(vmlaq_n_s16(half, u, kGreenFromU), v, kGreenFromV), kFractionBits);
    const int16x8_t red = vshrq_n_s16(vmlaq_n_s16(half, v, kRedFromV), kFractionBits);
    for (int row = 0; row < 2; ++row) {
      const uint8x16_t luma = vld1q_u8(rows.luma[row] + x);
      const uint8x16x3_t bgr = {{AddToLuma(luma, blue), AddToLuma(luma, green), AddToLuma(luma, red)}};
      vst3q_u8(rows.bgr[row] + kBgrBytes * x, bgr);
    }
  }
  for (; x < width; ++x) {
    // x & ~1 is the first byte of the pixel's pair: x = 17 uses bytes 16 and 17.
    const int u = rows.chroma[(x & ~1) + kIndexOfU] - kNeutralChroma;
    const int v = rows.chroma[(x & ~1) + 1 - kIndexOfU] - kNeutralChroma;
    const int terms[kBgrBytes] = {kBlueFromU * u, kGreenFromU * u + kGreenFromV * v, kRedFromV * v};
    for (int row = 0; row < 2; ++row) {
      for (int c = 0; c < kBgrBytes; ++c)
        rows.bgr[row][kBgrBytes * x + c] =
            ClampToByte(rows.luma[row][x] + ((terms[c] + kHalf) >> kFractionBits));
    }
  }
}

template <PixelFormat kFormat>
StatusCode ConvertToBgr(const PlanarImage* source, const PlanarImage* destination) {
  if (!source || !destination) return kKernelNullPointer;
  if (source->format != kFormat || destination->format != kBgr24 || destination->width < 2 ||
      destination->height < 2 || source->width < destination->width || source->height < destination->height) {
    return kKernelRefused;
  }
  const Plane<uint8_t> luma = Image_Plane(*source, 0);
  const Plane<uint8_t> chroma = Image_Plane(*source, 1);
  const Plane<uint8_t> bgr = Image_Plane(*destination, 0);
  // Nothing is scaled: a larger source is read from its top left corner. Only whole 2 x 2 blocks
  // are written, so an odd last row or column of the destination keeps its contents.
  for (int y = 0; y + 2 <= destination->height; y += 2) {
    const RowPair rows = {{luma.row(y), luma.row(y + 1)}, chroma.row(y / 2), {bgr.row(y), bgr.row(y + 1)}};
    ConvertRowPair<kFormat == kNv12 ? 0 : 1>(rows, RoundDown(destination->width, 2));
  }
  return kOk;
}

}  // namespace

StatusCode InputPrep_SwapRB24(const uint8_t* source, uint8_t* destination, int width, int height) {
  if (!source || !destination) return kKernelNullPointer;
  if (width < 1 || height < 1) return kKernelRefused;
  // Rows are taken to lie back to back without padding. The 48-byte step is a multiple of 3, so
  // the scalar loop starts on a whole pixel.
  const size_t bytes = static_cast<size_t>(width) * height * kBgrBytes;
  size_t i = 0;
  for (; i + kStep * kBgrBytes <= bytes; i += kStep * kBgrBytes) {
    uint8x16x3_t pixels = vld3q_u8(source + i);
    std::swap(pixels.val[0], pixels.val[2]);
    vst3q_u8(destination + i, pixels);
  }
  for (; i < bytes; i += kBgrBytes) std::reverse_copy(source + i, source + i + kBgrBytes, destination + i);
  return kOk;
}

StatusCode InputPrep_NV12ToBGR(const PlanarImage* source, const PlanarImage* destination) {
  return ConvertToBgr<kNv12>(source, destination);
}

StatusCode InputPrep_NV21ToBGR(const PlanarImage* source, const PlanarImage* destination) {
  return ConvertToBgr<kNv21>(source, destination);
}

}  // namespace zeltora::input_prep
