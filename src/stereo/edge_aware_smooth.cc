/*
 * Smooths a map in place with box means over a distance that grows with each change of depth. The
 * distances are measured once, before the first pass; each pass then averages along the rows into
 * a transposed plane, and along that plane's rows back into the map, which is thus upright again.
 */
#include "stereo/edge_aware_smooth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "base/numeric.h"
#include "stereo/work_block.h"

namespace zeltora {
namespace {

constexpr float kRootOfThree = 1.7320508f;
constexpr int kMaxRadius = 100;
constexpr int kFractionBits = 15;

// Rounded down: for a count of 3 the entry is 10922, and three codes of 100 give 300 * 10922 >> 15
// = 99. Distance grows by at least 1 a pixel, so a window holds at most 200 pixels, which is the
// last entry.
constexpr std::array<uint32_t, 2 * kMaxRadius + 1> kReciprocal = [] {
  std::array<uint32_t, 2 * kMaxRadius + 1> table{};
  for (uint32_t count = 0; count < table.size(); ++count)
    table[count] = (1u << kFractionBits) / std::max(count, 1u);
  return table;
}();

// Writes a row of `distances` for each line of the map. The steps, in bytes, say how lines lie in it.
void MeasureDistances(const uint8_t* map, ptrdiff_t line_step, ptrdiff_t pixel_step, int stretch,
                      Plane<int32_t> distances) {
  for (int line = 0; line < distances.height; ++line) {
    const uint8_t* pixels = map + line * line_step;
    int32_t* row = distances.row(line);
    int32_t distance = 0;
    int previous = pixels[0];
    for (int i = 0; i < distances.width; ++i) {
      const int value = pixels[i * pixel_step];
      // With a stretch of 10, going from code 50 to 53 adds 31, which a radius of 20 does not
      // reach across.
      row[i] = distance += 1 + stretch * std::abs(value - previous);
      previous = value;
    }
  }
}

// Writes each row's means as a column, so that the pass along the columns also reads along memory.
void MeansAlongRows(Plane<const uint8_t> source, Plane<const int32_t> distances, int radius,
                    Plane<uint8_t> transposed) {
  const int width = source.width;
  for (int y = 0; y < source.height; ++y) {
    const uint8_t* values = source.row(y);
    const int32_t* distance = distances.row(y);
    uint32_t sum = 0;
    // Distances only rise, so both ends of the window only move forward, and a pixel enters and
    // leaves the sum at most once.
    for (int x = 0, left = 0, right = 0; x < width; ++x) {
      while (right < width && distance[right] < distance[x] + radius) sum += values[right++];
      while (distance[left] < distance[x] - radius) sum -= values[left++];
      transposed.at(y, x) = sum * kReciprocal[right - left] >> kFractionBits;
    }
  }
}

// The variances of all passes add up to that of `spatial`.
int PassRadius(int pass, int passes, float spatial) {
  const float total = std::sqrt(std::ldexp(1.0f, 2 * passes) - 1);
  // Two passes with a `spatial` of 10 get deviations of 8.94 and 4.47, whose squares, 80 and 20,
  // add up to 100.
  const float deviation = spatial * kRootOfThree * std::ldexp(1.0f, passes - pass) / total;
  return std::clamp(SaturateCast<int>(deviation * kRootOfThree + 0.5), 0, kMaxRadius);
}

}  // namespace

void Depth_EdgeAwareSmooth(HostHeap heap, Plane<uint8_t> map, int passes, float spatial, float range) {
  Plane<int32_t> along_rows, along_columns;
  Plane<uint8_t> transposed;
  WorkBlock block;
  const auto carve = [&] {
    along_rows = block.TakePlane<int32_t>(map.width, map.height);
    along_columns = block.TakePlane<int32_t>(map.height, map.width);
    transposed = block.TakePlane(map.height, map.width);
  };
  if (map.empty() || !block.Allocate(heap, carve)) return;

  // At 100, a change by one code already adds 101, more than the largest radius.
  const int stretch = std::clamp(SaturateCast<int>(spatial / range), 0, kMaxRadius);  // more changes nothing
  MeasureDistances(map.data, map.pitch, 1, stretch, along_rows);
  MeasureDistances(map.data, 1, map.pitch, stretch, along_columns);
  for (int pass = 1; pass <= passes; ++pass) {
    const int radius = PassRadius(pass, passes, spatial);
    MeansAlongRows(map, along_rows, radius, transposed);
    MeansAlongRows(transposed, along_columns, radius, map);
  }
}

}  // namespace zeltora
