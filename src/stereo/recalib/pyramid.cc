/*
 * Fills the levels of an image pyramid and the derivatives of a level, eight pixels at a time in
 * bands of rows. Pyr_Build copies the image into level 0, then makes level i from level i - 1,
 * whose border must be mirrored by then because the filter reads two pixels beyond the plane. The
 * vector loops may write past the right end of a row, so borders are filled after them, by
 * Pyr_MirrorBorders or Lk_PadDerivatives.
 */
#include "stereo/recalib/pyramid.h"

#include "stereo/recalib/bands.h"
#include "stereo/recalib/gradient.h"

namespace zeltora {
namespace {

constexpr int kNarrowestBorder = 3;

// Rounds up, so that an odd size keeps its last even pixel: 7 columns give 4, from columns 0, 2, 4
// and 6. The border does not shrink with the level.
BorderedShape Halved(BorderedShape shape) {
  return {{(shape.size.width + 1) / 2, (shape.size.height + 1) / 2}, shape.border};
}

// (1 4 6 4 1). Applied both ways to bytes, it just fits 16 bits.
ZELTORA_ALWAYS_INLINE uint16x8_t Binomial(uint16x8_t a, uint16x8_t b, uint16x8_t c, uint16x8_t d,
                                          uint16x8_t e) {
  return vmlaq_n_u16(vmlaq_n_u16(vaddq_u16(a, e), vaddq_u16(b, d), 4), c, 6);
}

// The horizontal filter at the eight even columns from `pixels` on.
ZELTORA_ALWAYS_INLINE uint16x8_t FilterEvenColumns(const uint8_t* pixels) {
  // A 16-bit lane holds an even column in its low byte and the odd one after it in its high byte.
  // Three loads two pixels apart thus give the five taps, columns 2x - 2 to 2x + 2.
  const uint16x8_t before = vreinterpretq_u16_u8(vld1q_u8(pixels - 2));
  const uint16x8_t here = vreinterpretq_u16_u8(vld1q_u8(pixels));
  const uint16x8_t after = vreinterpretq_u16_u8(vld1q_u8(pixels + 2));
  const uint16x8_t even = vdupq_n_u16(0xFF);
  return Binomial(vandq_u16(before, even), vshrq_n_u16(before, 8), vandq_u16(here, even),
                  vshrq_n_u16(here, 8), vandq_u16(after, even));
}

// Runs down eight columns at a time, so that the five filtered rows it needs stay in registers.
void Pyr_DownRows(Plane<const uint8_t> level, Plane<uint8_t> half, Band rows) {
  for (int x = 0; x < half.width; x += 8) {
    const auto filtered = [&](int y) ZELTORA_INLINE_LAMBDA { return FilterEvenColumns(&level.at(2 * x, y)); };
    // Primes the window with three rows; the loop then reads two more per output row. A band from
    // row 4 starts with rows 6, 7 and 8, and needs nothing from the band above.
    uint16x8_t top = filtered(2 * rows.first - 2);
    uint16x8_t above = filtered(2 * rows.first - 1);
    uint16x8_t centre = filtered(2 * rows.first);
    for (int y = rows.first; y < rows.end; ++y) {
      const uint16x8_t below = filtered(2 * y + 1);
      const uint16x8_t bottom = filtered(2 * y + 2);
      const uint16x8_t sum = Binomial(top, above, centre, below, bottom);
      // Adding 128 rounds to nearest, and the largest sum, 255 * 256 + 128 = 65408, still fits 16
      // bits.
      vst1_u8(&half.at(x, y), vshrn_n_u16(vaddq_u16(sum, vdupq_n_u16(128)), 8));
      top = centre;
      above = below;
      centre = bottom;
    }
  }
}

void Lk_ScharrRows(Plane<const uint8_t> level, Plane<int16_t> derivatives, Band rows) {
  for (int y = rows.first; y < rows.end; ++y) {
    for (int x = 0; x < level.width; x += 8) {
      const Gradient8 gradient = Scharr(&level.at(x, y), level.pitch);
      vst1q_s16(&derivatives.at(2 * x, y), vzip1q_s16(gradient.dx, gradient.dy));
      vst1q_s16(&derivatives.at(2 * x + 8, y), vzip2q_s16(gradient.dx, gradient.dy));
    }
  }
}

}  // namespace

bool Pyramid::Allocate(HostHeap heap, ImageSize base, ImageSize border, int max_level) {
  border_ = border;
  if (!levels_.Allocate(max_level + size_t{1}, heap)) return false;
  size_t total = 0;
  BorderedShape shape = {base, border};
  // Must go through the same halvings as the loop below, which cuts the block into these shapes.
  for (size_t i = 0; i < levels_.size(); ++i, shape = Halved(shape)) total += shape.elements();
  if (!pixels_.Allocate(total, heap)) return false;

  uint8_t* block = pixels_.data();
  shape = {base, border};
  for (Plane<uint8_t>& plane : levels_) {
    plane = shape.Interior(block);
    block += shape.elements();
    shape = Halved(shape);
  }
  return true;
}

StatusCode Pyr_Build(WorkerPool* pool, Plane<const uint8_t> image, const Pyramid& pyramid) {
  const ImageSize border = pyramid.border();
  const Plane<uint8_t> smallest = pyramid.level(pyramid.max_level());
  if (border.width < kNarrowestBorder || border.height < kNarrowestBorder) return kInvalidArgument;
  // The levels shrink while the border does not, so testing the smallest one settles it for all,
  // before anything is written.
  if (smallest.width <= border.width || smallest.height <= border.height) return kInvalidArgument;
  Pyr_CopyWithBorders(image, pyramid.level(0), border);
  for (int i = 1; i <= pyramid.max_level(); ++i) {
    Pyr_Down(pool, pyramid.level(i - 1), pyramid.level(i));
    Pyr_MirrorBorders(pyramid.level(i), border);
  }
  return kOk;
}

void Pyr_Down(WorkerPool* pool, Plane<const uint8_t> level, Plane<uint8_t> half) {
  ForEachBand(pool, half.height, [&](Band rows) { Pyr_DownRows(level, half, rows); });
}

void Lk_Scharr(WorkerPool* pool, Plane<const uint8_t> level, Plane<int16_t> derivatives) {
  ForEachBand(pool, level.height, [&](Band rows) { Lk_ScharrRows(level, derivatives, rows); });
}

void Lk_PadDerivatives(Plane<int16_t> derivatives, ImageSize border) {
  // The border is measured in entries of the plane, two per pixel across: 5 pixels beside the
  // level are a width of 10 here. The top and bottom strips take in the corners.
  const int whole_width = derivatives.width + 2 * border.width;
  FillPlane(derivatives.Window(-border.width, -border.height, whole_width, border.height), 0);
  FillPlane(derivatives.Window(-border.width, 0, border.width, derivatives.height), 0);
  FillPlane(derivatives.Window(derivatives.width, 0, border.width, derivatives.height), 0);
  FillPlane(derivatives.Window(-border.width, derivatives.height, whole_width, border.height), 0);
}

}  // namespace zeltora
