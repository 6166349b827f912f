/*
 * Resizes gray, NV21 and BGR images with fixed-point weights. A mapping turns each destination
 * index into two source positions and a weight. The columns are mapped once, into tables in the
 * caller's work buffer; ResizePlane then filters source rows across into 16-bit rows, keeps two of
 * them in a cache, and blends them down into each destination row. NV21 chroma is not blended:
 * each destination pair takes one source position derived from the luma columns. The tables and
 * rows point into the work buffer, so it must stay untouched during a call.
 */
#include "runner/input/bilinear.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/numeric.h"
#include "image/image.h"
#include "runner/input/bilinear_rows.h"
#include "runner/input/color.h"
#include "runner/input/pixel_vectors.h"
#include "runner/input/two_row_cache.h"

namespace zeltora::input_prep {
namespace {

// The two source positions of a destination column or row.
struct Taps {
  int near;
  int far;
  int weight;  // of the far one
};

// Lines up pixel centres. Shrinking 8 pixels to 4 gives scale 2; index 1 has its centre at 3.0 and
// its position at 2.5, so it takes pixels 2 and 3 at half weight each. Beyond the outer centres
// both taps fall on the edge pixel: enlarging 4 to 8, index 7 has position 3.25 and takes pixel 3
// twice.
class CenterMapping {
 public:
  CenterMapping(int source_size, int destination_size)
      : scale_(static_cast<float>(source_size) / static_cast<float>(destination_size)),
        last_(static_cast<float>(source_size - 1)) {}

  Taps operator()(int index) const {
    const float center = scale_ * (static_cast<float>(index) + 0.5f);
    const float position = std::max(center - 0.5f, 0.0f);
    const int near = static_cast<int>(position);
    return {near, static_cast<int>(std::min(center + 0.5f, last_)),
            static_cast<int>(kWeightOne * (position - static_cast<float>(near)))};
  }

 private:
  float scale_;
  float last_;
};

// Lines up the first and last pixels. The margin keeps the last position just short of the last
// pixel, so a near tap has a neighbour: 5 pixels to 3 gives scale 1.995, and index 2 falls on
// 3.99, between 3 and 4. The source needs at least two pixels, or the near tap would be -1. A
// single destination pixel keeps scale 0 and takes position 0.
class CornerMapping {
 public:
  CornerMapping(int source_size, int destination_size) : last_(source_size - 1) {
    if (destination_size > 1)
      scale_ = (static_cast<float>(last_) - kMargin) / static_cast<float>(destination_size - 1);
  }

  // Rounding may put the far tap two pixels after the near one.
  Taps operator()(int index) const {
    const float position = scale_ * static_cast<float>(index);
    const int near = static_cast<int>(position);
    return {std::min(near, last_ - 1), std::min(static_cast<int>(position + 1.0f), last_),
            static_cast<int>((position - static_cast<float>(near)) * kWeightOne)};
  }

 private:
  static constexpr float kMargin = 0.01f;

  int last_;
  float scale_ = 0;
};

// The work buffer, in units of one byte for each destination column. Arrays of 16-bit values start at even
// units, so they stay aligned.
class WorkSpace {
 public:
  WorkSpace(std::span<uint8_t> work, int columns) : work_(work.data()), columns_(columns) {}

  template <class T>
  T* At(int unit) const {
    return reinterpret_cast<T*>(work_ + ptrdiff_t{unit} * columns_);
  }

  TwoRowCache<uint16_t> Rows(int first_unit, int second_unit) const {
    return {At<uint16_t>(first_unit), At<uint16_t>(second_unit)};
  }

 private:
  uint8_t* work_;
  int columns_;
};

// Where each kernel keeps its tables and rows.
struct WorkUnits {
  int near_offset, far_offset;  // bytes
  int near, far, weight;        // 16-bit positions and the far tap's weight
  int upper_row, lower_row;     // 16-bit filtered rows
};

// A 16-bit array fills two units, so the far positions end at unit 10. The -1 entries mark tables
// that gray does not have; AddWindowOffsets must not be called with them.
constexpr WorkUnits kGrayUnits = {-1, -1, 6, 8, 4, 0, 2};
constexpr WorkUnits kTwoPlaneUnits = {0, 1, 14, 16, 12, 8, 10};
constexpr int kChromaOffsetUnit = 2, kChromaPositionUnit = 6;
// A filtered row holds three 16-bit values per column, hence six units: 10 to 15 and 16 to 21. The
// work size per column has to cover these 22 bytes.
constexpr WorkUnits kBgrUnits = {0, 1, 6, 8, 2, 10, 16};  // the near tap's weights would be at 4

bool HasRoom(std::span<uint8_t> work, int columns, int bytes_per_column) {
  // Dividing avoids a product that could overflow. A negative count is refused before the cast
  // would make it huge.
  return columns >= 0 && work.size() / bytes_per_column >= static_cast<size_t>(columns);
}

bool CanResample(int width, int height, int smallest) {
  // Column positions are stored in 16 bits, which bounds the source size.
  return std::min(width, height) >= smallest &&
         std::max(width, height) < std::numeric_limits<uint16_t>::max();
}

template <class Mapping>
ColumnTaps MapColumns(const WorkSpace& space, const WorkUnits& units, int source_columns, int count) {
  const Mapping mapping(source_columns, count);
  const ColumnTaps taps = {count,
                           {space.At<uint16_t>(units.near)},
                           {space.At<uint16_t>(units.far)},
                           space.At<uint16_t>(units.weight)};
  for (int x = 0; x < count; ++x) {
    const Taps column = mapping(x);
    taps.near.position[x] = static_cast<uint16_t>(column.near);
    taps.far.position[x] = static_cast<uint16_t>(column.far);
    taps.weight[x] = static_cast<uint16_t>(column.weight);
  }
  return taps;
}

// Returns the largest offset.
int AddWindowOffsets(const WorkSpace& space, const WorkUnits& units, ColumnTaps& taps) {
  taps.near.offset = space.At<uint8_t>(units.near_offset);
  taps.far.offset = space.At<uint8_t>(units.far_offset);
  SetWindowOffsets(taps.near, taps.near.position, taps.count);
  // The far offsets are built against the near positions as well, so one window can serve both
  // taps. The far tap does not lie before the near one, so its largest offset covers both.
  return SetWindowOffsets(taps.far, taps.near.position, taps.count);
}

template <class RowMapping>
void ResizePlane(const WorkSpace& space, const WorkUnits& units, RowFilter filter, const ColumnTaps& columns,
                 const RowMapping& map_row, Plane<const uint8_t> source, Plane<uint8_t> destination) {
  // The cache is new for each plane, so no row filtered from another image is reused although the
  // work units are.
  TwoRowCache<uint16_t> cache = space.Rows(units.upper_row, units.lower_row);
  for (int y = 0; y < destination.height; ++y) {
    const Taps rows = map_row(y);
    const auto [upper, lower] = cache.Fetch(
        rows.near, rows.far, [&](int row, uint16_t* filtered) { filter(source, row, columns, filtered); });
    BlendRows(upper, lower, rows.weight, destination.width, destination.row(y));
  }
}

// An odd last column of the source has no pair of its own.
TapTable MapChromaPairs(const WorkSpace& space, const ColumnTaps& luma, int source_pairs) {
  const int count = luma.count / 2;
  const TapTable pairs = {space.At<uint16_t>(kChromaPositionUnit), space.At<uint8_t>(kChromaOffsetUnit)};
  // A source 641 wide has 320 pairs; near column 640 would give pair 320, so it is held at 319.
  for (int x = 0; x < count; ++x)
    pairs.position[x] = static_cast<uint16_t>(std::min(luma.near.position[2 * x] / 2, source_pairs - 1));
  return pairs;
}

}  // namespace

StatusCode InputPrep_ResizeGrayNeon(std::span<uint8_t> work, Plane<const uint8_t> source,
                                    Plane<uint8_t> destination) {
  if (!work.data() || !source.data || !destination.data) return kKernelNullPointer;
  if (!HasRoom(work, destination.width, kGrayWorkPerColumn) || !CanResample(source.width, source.height, 1))
    return kKernelRefused;

  const WorkSpace space(work, destination.width);
  const ColumnTaps columns = MapColumns<CenterMapping>(space, kGrayUnits, source.width, destination.width);
  ResizePlane(space, kGrayUnits, InputPrep_GrayRow, columns, CenterMapping(source.height, destination.height),
              source, destination);
  return kOk;
}

StatusCode InputPrep_ResizeBilinearNV21(std::span<uint8_t> work, const PlanarImage& source,
                                        const PlanarImage& destination) {
  if (!work.data() || !source.plane[0] || !source.plane[1] || !destination.plane[0] || !destination.plane[1])
    return kKernelNullPointer;
  if (destination.width % 2 != 0 || destination.height % 2 != 0 ||
      !HasRoom(work, destination.width, kTwoPlaneWorkPerColumn) ||
      !CanResample(source.width, source.height, 2)) {
    return kKernelRefused;
  }

  const WorkSpace space(work, destination.width);
  const int pair_count = destination.width / 2;
  ColumnTaps columns = MapColumns<CenterMapping>(space, kTwoPlaneUnits, source.width, destination.width);
  const TapTable pairs = MapChromaPairs(space, columns, source.width / 2);
  // Luma and chroma functions are both chosen by this one maximum, so it has to cover the offsets
  // of both.
  const int largest_offset = std::max(AddWindowOffsets(space, kTwoPlaneUnits, columns),
                                      SetWindowOffsets(pairs, pairs.position, pair_count));

  const CenterMapping map_row(source.height, destination.height);
  ResizePlane(space, kTwoPlaneUnits, ChooseLumaRow(largest_offset), columns, map_row, Image_Plane(source, 0),
              Image_Plane(destination, 0));

  const ChromaGather gather = ChooseChromaGather(largest_offset);
  const Plane<const uint8_t> chroma = Image_Plane(source, 1);
  for (int y = 0; y < destination.height / 2; ++y) {
    // Chroma follows the near luma row of every second destination row. From 480 to 240 rows, y =
    // 10 maps luma row 20 to position 40.5, near row 40, and so chroma row 20.
    gather(chroma, std::min(map_row(2 * y).near / 2, chroma.height - 1), pairs, pair_count,
           destination.plane[1] + ptrdiff_t{y} * destination.pitch[0]);
  }
  return kOk;
}

StatusCode InputPrep_ResizeBGRBilinear(std::span<uint8_t> work, Plane<const uint8_t> source,
                                       Plane<uint8_t> destination) {
  if (!work.data() || !source.data || !destination.data) return kKernelNullPointer;
  // Plane widths count bytes here, while the tables count whole pixels.
  const int count = destination.width / kBgrBytes, source_columns = source.width / kBgrBytes;
  if (!HasRoom(work, count, kBgrWorkPerColumn) || std::min(source_columns, source.height) < 2 ||
      source_columns > kMostBgrColumns)
    return kKernelRefused;

  const WorkSpace space(work, count);
  ColumnTaps columns = MapColumns<CornerMapping>(space, kBgrUnits, source_columns, count);
  const int largest_offset = AddWindowOffsets(space, kBgrUnits, columns);
  // Only the whole groups of a windowed function follow the mapping's far tap; the rest take the neighbour.
  columns.far_is_next = true;

  const CornerMapping mapping(source.height, destination.height);
  const auto map_row = [&](int y) {
    const Taps rows = mapping(y);
    // The mapping's own far row may be two below the near one, so the direct neighbour is used. It
    // stays inside because the near row is at most the last but one: with 5 rows, 3 and 4.
    return Taps{rows.near, rows.near + 1, rows.weight};
  };
  ResizePlane(space, kBgrUnits, ChooseBgrRow(largest_offset), columns, map_row, source, destination);
  return kOk;
}

}  // namespace zeltora::input_prep
