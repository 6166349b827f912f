/*
 * Draws decimal numbers and rectangle outlines straight into the pixels of a frame. A number is
 * split into characters, each copied from a glyph bitmap built at compile time, and touches only
 * the luma plane. An outline is reduced to four centre lines, pushed inwards at the borders, and
 * then to four bands that are filled plane by plane according to the pixel format. Rectangle
 * coordinates stay in 64 bits until they are clipped to a plane, so sums near the 32-bit limits do
 * not overflow. Nothing is kept between calls.
 */
#include "api/debug_overlay.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "base/numeric.h"
#include "image/image.h"

namespace zeltora {
namespace {

constexpr uint8_t kWhite = 255;
// Glyph pixels are either 0 or 255, so this threshold merely tells ink from background. Background
// pixels are skipped, and the picture shows through around the digits.
constexpr uint8_t kLeastOpaqueLuma = 101;

// Five dots by seven, a row to a byte.
constexpr int kFontColumns = 5;
constexpr int kFontRows = 7;
// Indexed by digit, then by row from the top. Bit 4 is the leftmost dot, bit 0 the rightmost.
constexpr uint8_t kFont[10][kFontRows] = {
    {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110},
    {0b00100, 0b01100, 0b10100, 0b00100, 0b00100, 0b00100, 0b11111},
    {0b01110, 0b10001, 0b00001, 0b00110, 0b01000, 0b10000, 0b11111},
    {0b11110, 0b00001, 0b00001, 0b01110, 0b00001, 0b00001, 0b11110},
    {0b10001, 0b10001, 0b10001, 0b11111, 0b00001, 0b00001, 0b00001},
    {0b11111, 0b10000, 0b10000, 0b11110, 0b00001, 0b00001, 0b11110},
    {0b01110, 0b10000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110},
    {0b11111, 0b00001, 0b00010, 0b00010, 0b00100, 0b00100, 0b00100},
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110},
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00001, 0b01110},
};

using Glyph = std::array<std::array<uint8_t, kGlyphWidth>, kGlyphHeight>;

// Seven rows and five columns of 8-pixel dots make 40 by 56 pixels; the margin of 2 on each side
// brings that to the 44 by 60 of a Glyph. The sizes must keep fitting, and since the function runs
// at compile time an index beyond the array would not build.
constexpr Glyph MakeGlyph(int digit) {
  constexpr int kDotSize = 8;
  constexpr int kMargin = 2;
  Glyph glyph{};
  for (int y = 0; y < kFontRows * kDotSize; ++y) {
    for (int x = 0; x < kFontColumns * kDotSize; ++x) {
      // For x = 17 the dot column is 2, so the row is shifted right by 5 - 1 - 2 = 2 and bit 2 is
      // tested.
      const bool inked = kFont[digit][y / kDotSize] >> (kFontColumns - 1 - x / kDotSize) & 1;
      glyph[kMargin + y][kMargin + x] = inked ? kWhite : 0;
    }
  }
  return glyph;
}

constexpr Glyph kGlyphs[] = {MakeGlyph(0), MakeGlyph(1), MakeGlyph(2), MakeGlyph(3), MakeGlyph(4),
                             MakeGlyph(5), MakeGlyph(6), MakeGlyph(7), MakeGlyph(8), MakeGlyph(9)};

// Bytes from one luma sample to the next; 0 for a format that numbers are not drawn into.
int LumaStep(PixelFormat format) {
  // YUYV has a chroma byte after each luma byte, so the luma of pixel x is at byte 2x.
  if (format == kYuyv) return 2;
  return IsFrameFormat(format) || format == kI420 || format == kGray ? 1 : 0;
}

// Does no clipping: the caller must have placed the whole glyph inside the image. `left` counts
// pixels and becomes a byte offset only through `step`.
void DrawGlyph(const Glyph& glyph, Plane<uint8_t> luma, int step, int left, int top) {
  for (int y = 0; y < kGlyphHeight; ++y) {
    for (int x = 0; x < kGlyphWidth; ++x) {
      if (glyph[y][x] >= kLeastOpaqueLuma) luma.at((left + x) * step, top + y) = glyph[y][x];
    }
  }
}

// Columns or rows from `begin` up to `end`. They may lie far outside the image.
struct Interval {
  int64_t begin;
  int64_t end;

  // An interval wholly outside comes out empty: {-20, -5} clipped to 100 gives {0, -5}.
  Interval ClippedTo(int64_t size) const { return {std::max<int64_t>(begin, 0), std::min(end, size)}; }
  // Rounds outwards, so that a chroma sample shared with a pixel just outside is still included:
  // {3, 7} becomes {1, 4}.
  Interval Halved() const { return {begin >> 1, (end + 1) >> 1}; }
  Interval WithEvenLength() const { return {begin, end + ((end - begin) & 1)}; }
  bool empty() const { return begin >= end; }
};

void Fill(Plane<uint8_t> plane, Interval columns, Interval rows, std::initializer_list<uint8_t> pixel) {
  // The plane's width counts bytes here, so dividing by the pixel's size gives the number of whole
  // pixels in a row.
  columns = columns.ClippedTo(plane.width / std::ssize(pixel));
  rows = rows.ClippedTo(plane.height);
  for (int64_t y = rows.begin; y < rows.end; ++y) {
    for (int64_t x = columns.begin; x < columns.end; ++x) {
      std::ranges::copy(pixel, plane.row(static_cast<int>(y)) + x * std::ssize(pixel));
    }
  }
}

void DrawBand(const PlanarImage& image, Interval columns, Interval rows) {
  // Must come before any halving, which rounds outwards and would turn the empty {3, 3} into {1,
  // 2}.
  if (rows.empty() || columns.empty()) return;
  const Plane<uint8_t> first = Image_Plane(image, 0);
  switch (image.format) {
    case kNv12:
    case kNv21:
      // Full luma with both chroma values at 0 shows as green: by the full-range BT.601 formulas
      // about R 76, G 255, B 28 after clamping.
      Fill(first, columns, rows, {kWhite});
      // U and V alternate in one plane, so a chroma row has a byte for each luma column and only
      // the rows are halved.
      return Fill(Image_Plane(image, 1), columns, rows.Halved(), {0});
    case kI420:
    case kYv12:
      Fill(first, columns, rows, {kWhite});
      // Both chroma planes get the same value, so the order in which I420 and YV12 store them does
      // not matter.
      for (int chroma : {1, 2}) Fill(Image_Plane(image, chroma), columns.Halved(), rows.Halved(), {0});
      return;
    case kYuyv:
      return Fill(first, columns, rows, {kWhite, 0});
    case kBgra32:
      return Fill(first, columns.WithEvenLength(), rows, {0, 255, 0, 0});
  }
}

// The lines on which two opposite edges are centred, pushed inwards near the border of the image.
Interval EdgeLines(Interval side, int64_t size, int64_t thickness) {
  const int64_t half = thickness / 2;
  return {std::max(side.begin - std::max<int64_t>(0, side.end + thickness - size), half),
          std::min(std::max(side.end, thickness), size - half)};
}

}  // namespace

int32_t NumberWidth(int32_t value) {
  return kGlyphWidth * static_cast<int32_t>(std::to_string(value).size());
}

bool Debug_DrawNumber(const PlanarImage* image, int32_t x, int32_t y, int32_t value) {
  const int32_t width = NumberWidth(value);
  // The size test also protects the clamps below, whose upper bounds would otherwise be negative
  // and less than their lower bounds.
  if (!image || !image->plane[0] || image->width < width || image->height < kGlyphHeight) return false;
  const int step = LumaStep(image->format);
  // A format that is not drawn into still counts as success.
  if (step == 0) return true;

  int32_t left = std::clamp(x, 0, image->width - width);
  const int32_t top = std::clamp(y, 0, image->height - kGlyphHeight);
  for (const char character : std::to_string(value)) {
    // The minus sign takes the glyph of 0, so -5 appears as 05 and fills the two places that
    // NumberWidth counted.
    DrawGlyph(kGlyphs[character == '-' ? 0 : character - '0'], Image_Plane(*image, 0), step, left, top);
    left += kGlyphWidth;
  }
  return true;
}

void Debug_DrawRect(const PlanarImage* image, const FocusRect& rect, int32_t thickness) {
  if (!image || !Image_IsComplete(*image)) return;
  thickness = std::max(thickness, 1);
  Interval across = Interval{rect.left, rect.right}.ClippedTo(image->width);
  Interval down = Interval{rect.top, rect.bottom}.ClippedTo(image->height);
  // A rectangle with no part inside the image is not dropped: its outline shrinks into the top
  // left corner, with lines at 2 and 4 for a thickness of 4.
  if (across.empty() || down.empty()) across = down = {0, 0};
  // Two neighbouring YUYV columns share one U and one V byte, so the sides are moved up to even
  // columns.
  if (image->format == kYuyv) across = {RoundUp(across.begin, 2), RoundUp(across.end, 2)};

  const auto [left, right] = EdgeLines(across, image->width, thickness);
  const auto [top, bottom] = EdgeLines(down, image->height, thickness);
  const auto around = [thickness](int64_t line) {
    return Interval{line - thickness / 2, line - thickness / 2 + thickness};
  };
  // The horizontal bands reach to the outer edges of the vertical ones and so fill the corners.
  for (const int64_t row : {top, bottom})
    DrawBand(*image, {around(left).begin, around(right).end}, around(row));
  for (const int64_t column : {left, right}) DrawBand(*image, around(column), {top, bottom});
}

}  // namespace zeltora
