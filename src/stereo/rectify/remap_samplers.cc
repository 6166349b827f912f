/*
 * Samples one luma value at a time, either from a table's index and weight word or from a float
 * position. Both ways average a box through BoxMean, but the table form relies on the whole
 * neighbourhood being there, while the float form first turns offsets that leave the plane into 0.
 */
#include "stereo/rectify/remap_samplers.h"

#include <array>

namespace zeltora {
namespace {

// The byte offsets of the four rows, or columns, of a box.
using BoxOffsets = std::array<ptrdiff_t, 4>;

BoxOffsets WholeBox(ptrdiff_t step) { return {-step, 0, step, 2 * step}; }

// A missing neighbour becomes the position's own row or column, not the nearest one left: with a
// side of 10, position 8 gives {-step, 0, step, 0}.
BoxOffsets BoxWithin(int position, int side, ptrdiff_t step) {
  return {position > 0 ? -step : 0, 0, position < side - 1 ? step : 0, position < side - 2 ? 2 * step : 0};
}

uint8_t BoxMean(const uint8_t* pixel, const BoxOffsets& rows, const BoxOffsets& columns) {
  int sum = 0;
  for (const ptrdiff_t row : rows) {
    for (const ptrdiff_t column : columns) sum += pixel[row + column];
  }
  // The sum is at most 16 * 255 = 4080, which shifts to 255, so the narrowing loses nothing.
  return sum >> kBoxBits;
}

}  // namespace

uint8_t Remap_SamplePixel(uint32_t index, uint32_t weights, const uint8_t* plane, ptrdiff_t pitch,
                          RemapMode kind) {
  const uint8_t* pixel = plane + index;
  if (kind == RemapMode::kBox) return BoxMean(pixel, WholeBox(pitch), WholeBox(1));
  const auto weight = [weights](int byte) { return (weights >> 8 * byte) & 0xFF; };
  return (weight(3) * pixel[0] + weight(2) * pixel[1] + weight(1) * pixel[pitch] +
          weight(0) * pixel[pitch + 1]) >>
         kRemapWeightBits;
}

uint8_t RemapFloat_SamplePixel(Plane<const uint8_t> plane, int bytes_per_pixel, RemapMode kind,
                               Point2f position) {
  const int x = SaturateCast<int>(position.x);
  const int y = SaturateCast<int>(position.y);
  const uint8_t* pixel = &plane.at(x * bytes_per_pixel, y);
  const BoxOffsets rows = BoxWithin(y, plane.height, plane.pitch);
  const BoxOffsets columns = BoxWithin(x, plane.width, bytes_per_pixel);
  if (kind == RemapMode::kBox) return BoxMean(pixel, rows, columns);

  // Entry 2 is the next column or row. At the last one it is 0, so both taps read the same pixel
  // and the mix returns it unchanged.
  const ptrdiff_t right = columns[2];
  const ptrdiff_t below = rows[2];
  const auto mix = [](float a, float b, float share) { return a + share * (b - a); };
  const float upper = mix(pixel[0], pixel[right], position.x - x);
  const float lower = mix(pixel[below], pixel[below + right], position.x - x);
  return SaturateCast<uint8_t>(mix(upper, lower, position.y - y));
}

}  // namespace zeltora
