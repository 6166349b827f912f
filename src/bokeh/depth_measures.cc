/*
 * Reads single depths and depth bounds from a map, and builds the table that stretches it.
 * Positions come in frame pixels; ToMap brings them to the map, and MedianWindow or RectangleSide
 * cuts them to its borders. The medians need a map of at least one pixel.
 */
#include "bokeh/depth_measures.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"

namespace zeltora::bokeh {
namespace {

constexpr int kMedianRadius = 2;
constexpr int kMaxPerMille = 100;

float Scale(int frame_length, int map_length) {
  return static_cast<float>(frame_length) / static_cast<float>(map_length);
}

int ToMap(int coordinate, float scale) {
  // Rounds to the nearest position: at a scale of 4, 1002 becomes 250.5 and then 251.
  return SaturateCast<int>(double{static_cast<float>(coordinate) / scale} + 0.5);
}

// Positions first .. end - 1.
struct Interval {
  int first;
  int end;
};

// Never empty, even around a centre far outside the map.
Interval MedianWindow(int centre, int length) {
  // Clamping first keeps the sums below from overflowing. In a length of 10, a centre of 50
  // becomes 11 and the window is {9, 10}.
  centre = std::clamp(centre, -kMedianRadius, length - 1 + kMedianRadius);
  return {std::max(centre - kMedianRadius, 0), std::min(centre + kMedianRadius + 1, length)};
}

uint8_t MedianAround(InPlane depth, int centre_x, int centre_y) {
  const Interval columns = MedianWindow(centre_x, depth.width);
  const Interval rows = MedianWindow(centre_y, depth.height);
  std::array<uint8_t, (2 * kMedianRadius + 1) * (2 * kMedianRadius + 1)> values{};
  int count = 0;
  for (int y = rows.first; y < rows.end; ++y) {
    for (int x = columns.first; x < columns.end; ++x) values[count++] = depth.at(x, y);
  }
  std::partial_sort(values.begin(), values.begin() + count / 2 + 1, values.begin() + count);
  // An odd count takes the middle value twice. Of 20 values at a border, entries 9 and 10 are
  // averaged, rounding up: 40 and 43 give 42.
  return static_cast<uint8_t>((values[(count - 1) / 2] + values[count / 2] + 1) / 2);
}

// One side of a rectangle on the map. A side of no length takes the position before it.
Interval RectangleSide(int from, int to, int frame_length, int length) {
  const float scale = Scale(frame_length, length);
  const int first = std::max(ToMap(from, scale), 0);
  const int end = std::min(ToMap(to, scale), length - 1);
  if (first != end) return {first, end};
  return first == 0 ? Interval{0, 1} : Interval{first - 1, first};
}

// How many bins, from the front, hold no more than `limit` together; 255 at most.
template <class Iterator>
int BinsWithin(Iterator bin, int64_t limit) {
  // Bins of 3, 2 and 4 with a limit of 5 give 2. Stopping at 255 keeps the iterator on the last
  // bin.
  int bins = 0;
  for (int64_t total = *bin; bins < 255 && total <= limit; total += *++bin) ++bins;
  return bins;
}

}  // namespace

uint8_t Bokeh_FocusMedian(InPlane depth, Size frame, FocusPoint point) {
  return MedianAround(depth, ToMap(point.x, Scale(frame.width, depth.width)),
                      ToMap(point.y, Scale(frame.height, depth.height)));
}

uint8_t Bokeh_FocusMedianScaled(InPlane depth, FocusPoint point, float scale) {
  return MedianAround(depth, ToMap(point.x, scale), ToMap(point.y, scale));
}

uint8_t Bokeh_AutoFocusDepth(InPlane depth, Size frame, const FocusRect& rect) {
  const Interval columns = RectangleSide(rect.left, rect.right, frame.width, depth.width);
  const Interval rows = RectangleSide(rect.top, rect.bottom, frame.height, depth.height);
  // Stays 255 if no pixel is read, as for a rectangle well outside the map, where first lies
  // beyond end.
  uint8_t nearest = 255;
  for (int y = rows.first; y < rows.end; ++y) {
    for (int x = columns.first; x < columns.end; ++x) nearest = std::min(nearest, depth.at(x, y));
  }
  return nearest;
}

DepthRange Bokeh_DepthPercentiles(InPlane depth, int per_mille) {
  const int columns = depth.width / 2, rows = depth.height / 2;
  std::array<uint32_t, 256> histogram{};
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = depth.row(2 * y);
    for (int x = 0; x < columns; ++x) ++histogram[row[2 * x]];
  }
  // A 320 x 240 map gives 19200 samples, and 10 per mille of them is 192. The cap of 100 keeps low
  // from passing high; a map less than 2 wide or high has no samples and gives 255 and 0.
  const int64_t outliers = (int64_t{columns} * rows * std::min(per_mille, kMaxPerMille) + 500) / 1000;
  return {BinsWithin(histogram.begin(), outliers), 255 - BinsWithin(histogram.rbegin(), outliers)};
}

ByteTable StretchTable(DepthRange from, DepthRange to, int rise) {
  const float slope = static_cast<float>(rise) / static_cast<float>(from.high - from.low);
  ByteTable table;
  for (int depth = 0; depth < 256; ++depth) {
    const float along =
        slope * static_cast<float>(std::max(depth - from.low, 0)) + static_cast<float>(to.low);
    // From 100..140 to 64..192 with a rise of 128, the slope is 3.2 and depth 120 gives 128.
    // Depths from from.high on take to.high whatever the slope.
    table[depth] = depth >= from.high ? static_cast<uint8_t>(to.high) : SaturateCast<uint8_t>(along);
  }
  return table;
}

}  // namespace zeltora::bokeh
