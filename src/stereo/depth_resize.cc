/*
 * Resizes a plane of bytes bilinearly in fixed point. The column taps are computed once; each
 * source row is then stretched to the destination's width, and two stretched rows are mixed into
 * each output row. Two row buffers are enough because the source rows are visited from top to
 * bottom. Only two source pixels are read along each axis, so shrinking by more than 2 skips some.
 */
#include "stereo/depth_resize.h"

#include <span>
#include <utility>

#include "base/numeric.h"
#include "stereo/work_block.h"

namespace zeltora {
namespace {

constexpr int kWeightBits = 7;
constexpr int kOne = 1 << kWeightBits;

// The two source pixels of a destination pixel along one axis, and the weight of the second.
struct Tap {
  int32_t first;
  int32_t second;
  int32_t weight;
};

// Aligns pixel centres. From 4 to 8 pixels, position 3 lies at 3.5 * 0.5 - 0.5 = 1.25, which mixes
// pixels 1 and 2 with a weight of 32 out of 128 for the second.
Tap TapAt(int position, int source_size, int destination_size) {
  const float ratio = static_cast<float>(source_size) / static_cast<float>(destination_size);
  const auto place = static_cast<float>((position + 0.5) * ratio - 0.5);
  const int index = static_cast<int>(place);
  // Tests `place`, since the cast turns -0.25 into index 0. Past either end the edge pixel is
  // repeated with weight 0.
  if (place < 0) return {0, 0, 0};
  if (index >= source_size - 1) return {source_size - 1, source_size - 1, 0};
  return {index, index + 1, SaturateCast<int>((place - static_cast<float>(index)) * kOne + 0.5f)};
}

// A source row at the destination's width, times kOne.
struct StretchedRow {
  void Load(Plane<const uint8_t> source, int y, std::span<const Tap> taps) {
    if (std::exchange(source_row, y) == y) return;
    const uint8_t* row = source.row(y);
    uint16_t* out = values.data();
    // At most 255 * 128 = 32640, which fits 16 bits.
    for (const Tap& tap : taps) *out++ = row[tap.first] * (kOne - tap.weight) + row[tap.second] * tap.weight;
  }

  std::span<uint16_t> values;
  int source_row = -1;
};

void MixRows(std::span<const uint16_t> upper, std::span<const uint16_t> lower, uint16_t weight,
             uint8_t* out) {
  const uint16_t upper_weight = kOne - weight;
  for (size_t x = 0; x < upper.size(); ++x) {
    // Adding half of 128 * 128 before the shift rounds to the nearest value.
    out[x] = (upper[x] * upper_weight + lower[x] * weight + kOne * kOne / 2) >> 2 * kWeightBits;
  }
}

}  // namespace

StatusCode Depth_Resize(HostHeap heap, Plane<const uint8_t> source, Plane<uint8_t> destination) {
  std::span<Tap> columns;
  StretchedRow upper, lower;
  WorkBlock block;
  const auto carve = [&] {
    columns = block.TakeArray<Tap>(destination.width);
    upper.values = block.TakeArray<uint16_t>(destination.width);
    lower.values = block.TakeArray<uint16_t>(destination.width);
  };
  if (!block.Allocate(heap, carve)) return kOutOfMemory;

  for (int x = 0; x < destination.width; ++x) columns[x] = TapAt(x, source.width, destination.width);
  for (int y = 0; y < destination.height; ++y) {
    const Tap rows = TapAt(y, source.height, destination.height);
    // When the output moves on by one source row, the old lower row becomes the upper one.
    // Swapping also swaps the row numbers, so the next Load finds its row in place and returns at
    // once.
    if (rows.first == lower.source_row) std::swap(upper, lower);
    upper.Load(source, rows.first, columns);
    lower.Load(source, rows.second, columns);
    MixRows(upper.values, lower.values, rows.weight, destination.row(y));
  }
  return kOk;
}

}  // namespace zeltora
