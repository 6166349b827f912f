/*
 * Gives each destination pixel the mean of the source pixels in its box. Boundaries computes the
 * box edges of both axes once; AverageBand then walks one destination row, summing groups of boxes
 * with vector loads and the remaining ones pixel by pixel, and turns each sum into a mean. One
 * window size, picked from the width ratio, serves the whole image. NV21 chroma uses the luma
 * edges halved, while BGR runs as three channels.
 */
#include "runner/input/box_downscale.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/numeric.h"
#include "base/unroll.h"
#include "image/image.h"
#include "runner/input/color.h"
#include "runner/input/pixel_vectors.h"

namespace zeltora::input_prep {
namespace {

// Where the boxes begin, and where the last one ends.
class Boundaries {
 public:
  [[nodiscard]] bool Build(const PlanarImage& source, const PlanarImage& destination) {
    columns_ = destination.width + 1;
    // One table holds width + 1 column edges and then height + 1 row edges: a box ends where the
    // next begins, so n boxes need n + 1 entries.
    if (!table_.Allocate(columns_ + destination.height + 1)) return false;
    Fill(table_.span().first(columns_), source.width);
    Fill(table_.span().subspan(columns_), source.height);
    return true;
  }

  int column(int x) const { return static_cast<int>(table_[x]); }
  int row(int y) const { return static_cast<int>(table_[columns_ + y]); }

 private:
  static void Fill(std::span<int64_t> edges, int64_t source_size) {
    const double ratio = static_cast<double>(source_size) / static_cast<double>(edges.size() - 1);
    // For 10 source pixels and 4 boxes the ratio is 2.5 and the edges come to 1, 3, 6, 8 and 11,
    // the last cut to 10. The boxes are then 2, 3, 2 and 2 pixels wide.
    for (size_t k = 0; k < edges.size(); ++k)
      edges[k] = static_cast<int64_t>(ratio * static_cast<double>(k)) + 1;
    edges.back() = std::min(edges.back(), source_size);
  }

  HostBuffer<int64_t> table_;
  size_t columns_ = 0;
};

// The source rows under one destination row.
struct Band {
  Plane<const uint8_t> source;
  int top;
  int bottom;  // not included
};

// How many pixels a vector load must cover to hold any box.
enum class BoxWindow { kNone = 0, k8 = 8, k16 = 16 };

BoxWindow ChooseWindow(const PlanarImage& source, const PlanarImage& destination) {
  // At a ratio of up to 8 no box is wider than 8 pixels. The halved chroma edges keep to the same
  // limit, so one window serves both planes.
  if (int64_t{destination.width} * 8 >= source.width) return BoxWindow::k8;
  return int64_t{destination.width} * 16 >= source.width ? BoxWindow::k16 : BoxWindow::kNone;
}

template <int kChannels>
using BoxSum = std::array<uint64_t, kChannels>;

template <int kChannels>
BoxSum<kChannels> SumBox(const Band& band, int left, int right) {
  BoxSum<kChannels> sum{};
  for (int y = band.top; y < band.bottom; ++y) {
    for (int x = left; x < right; ++x) {
      for (int c = 0; c < kChannels; ++c) sum[c] += band.source.at(x * kChannels + c, y);
    }
  }
  return sum;
}

constexpr uint16_t kLaneNumbers[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Sums kBoxes neighbouring boxes at once: whole windows are added down the rows, and the lanes beyond each
// box are dropped afterwards.
template <int kChannels, int kBoxes, int kWindow>
ZELTORA_ALWAYS_INLINE void SumWindows(const Band& band, const int* edges, BoxSum<kChannels>* sums) {
  constexpr int kRowsPerLane = 256;  // their sum fits 16 bits
  constexpr int kParts = kWindow / kGroup;

  for (int top = band.top; top < band.bottom; top += kRowsPerLane) {
    uint16x8_t lanes[kBoxes * kParts][kChannels] = {};
    for (int y = top; y < std::min(top + kRowsPerLane, band.bottom); ++y) {
      Unroll<kBoxes * kParts>([&](auto i) ZELTORA_INLINE_LAMBDA {
        // With a window of 16 each box has two parts: i = 5 is part 1 of box 2 and loads from
        // edges[2] + 8. Windows of neighbouring boxes may overlap.
        const int x = edges[i / kParts] + i % kParts * kGroup;
        const Pixels8<kChannels> pixels = Load8<kChannels>(&band.source.at(x * kChannels, y));
        for (int c = 0; c < kChannels; ++c) lanes[i][c] = vaddw_u8(lanes[i][c], pixels.channel[c]);
      });
    }
    Unroll<kBoxes * kParts>([&](auto i) ZELTORA_INLINE_LAMBDA {
      constexpr int kBox = i / kParts;
      // A box 11 pixels wide keeps all of part 0 and, in part 1, the lanes numbered 8, 9 and 10.
      const uint16x8_t inside = vcltq_u16(vld1q_u16(kLaneNumbers + i % kParts * kGroup),
                                          vdupq_n_u16(static_cast<uint16_t>(edges[kBox + 1] - edges[kBox])));
      // The sum across is widened to 32 bits, as eight lanes of up to 65,280 would overflow 16.
      // Slices of a tall band add up in `sums`, which the caller must have zeroed.
      for (int c = 0; c < kChannels; ++c) sums[kBox][c] += vaddlvq_u16(vandq_u16(lanes[i][c], inside));
    });
  }
}

template <int kChannels, int kBoxes>
ZELTORA_ALWAYS_INLINE void SumBoxes(const Band& band, BoxWindow window, const int* edges,
                                    BoxSum<kChannels>* sums) {
  const ptrdiff_t reach = ptrdiff_t{edges[kBoxes - 1] + static_cast<int>(window)} * kChannels;
  // The last box reaches farthest right and the last row has the fewest bytes left in the plane,
  // so one test covers every load of the group. If it fails, SumBox reads only the boxes
  // themselves and gives the same sums.
  if (reach > ReadableBytes(band.source, band.bottom - 1)) {
    for (int box = 0; box < kBoxes; ++box) sums[box] = SumBox<kChannels>(band, edges[box], edges[box + 1]);
  } else if (window == BoxWindow::k8) {
    SumWindows<kChannels, kBoxes, 8>(band, edges, sums);
  } else {
    SumWindows<kChannels, kBoxes, 16>(band, edges, sums);
  }
}

using Mean = uint8_t (*)(uint64_t sum, uint64_t count);

uint8_t MeanByDivision(uint64_t sum, uint64_t count) { return static_cast<uint8_t>(DivOrZero(sum, count)); }

// May fall one short of a quotient that is a whole number.
uint8_t MeanByReciprocal(uint64_t sum, uint64_t count) {
  // The count must not be 0, whose reciprocal is infinite. NV21 boxes hold at least one pixel
  // because that destination is strictly smaller than its source.
  const auto reciprocal = static_cast<float>(1.0 / static_cast<double>(count));
  return static_cast<uint8_t>(static_cast<float>(sum) * reciprocal);
}

// `edge(k)` is the pixel at which box k begins. Whole groups of kBoxes are averaged by kGroupMean, if there
// is a window for them; every other box by division.
template <int kChannels, int kBoxes, Mean kGroupMean, class Edge>
void AverageBand(const Band& band, BoxWindow window, int count, Edge edge, uint8_t* destination) {
  // Each call moves `destination` on, so boxes must be stored from left to right.
  const auto store = [&](Mean mean, const BoxSum<kChannels>& sum, int columns) ZELTORA_INLINE_LAMBDA {
    const uint64_t pixels = static_cast<uint64_t>(columns) * (band.bottom - band.top);
    for (int c = 0; c < kChannels; ++c) *destination++ = mean(sum[c], pixels);
  };
  int x = 0;
  for (; window != BoxWindow::kNone && x + kBoxes <= count; x += kBoxes) {
    int edges[kBoxes + 1];
    for (int box = 0; box <= kBoxes; ++box) edges[box] = edge(x + box);
    BoxSum<kChannels> sums[kBoxes] = {};
    SumBoxes<kChannels, kBoxes>(band, window, edges, sums);
    for (int box = 0; box < kBoxes; ++box) store(kGroupMean, sums[box], edges[box + 1] - edges[box]);
  }
  for (; x < count; ++x)
    store(MeanByDivision, SumBox<kChannels>(band, edge(x), edge(x + 1)), edge(x + 1) - edge(x));
}

// The chroma under a band of luma. A band of one row may cover no whole chroma row, and then takes its own.
Band ChromaBand(Plane<const uint8_t> chroma, const Band& luma) {
  // A band of luma row 6 alone, with top 6 and bottom 7, halves to 3 and 3, an empty range, and
  // becomes chroma row 3.
  const int top = std::min(luma.top / 2, chroma.height - 1);
  return {chroma, top, std::max(luma.bottom / 2, top + 1)};
}

bool IsBelow(int32_t size, int32_t limit) { return size >= 0 && size < limit; }

}  // namespace

StatusCode InputPrep_DownscaleYUV420Area(const PlanarImage* source, const PlanarImage* destination) {
  if (!source || !destination) return kKernelNullPointer;
  // An odd height would take one more chroma row than a dense image of W x H x 3 / 2 bytes holds.
  if (source->format != kNv21 || destination->format != kNv21 ||
      !IsBelow(destination->width, source->width) || !IsBelow(destination->height, source->height) ||
      destination->height % 2 != 0) {
    return kKernelRefused;
  }
  // This must come before Build, which divides by the number of boxes along each axis.
  if (destination->width == 0 || destination->height == 0) return kOk;
  Boundaries boxes;
  if (!boxes.Build(*source, *destination)) return kOutOfMemory;

  const BoxWindow window = ChooseWindow(*source, *destination);
  const Plane<const uint8_t> luma = Image_Plane(*source, 0);
  const Plane<const uint8_t> chroma = Image_Plane(*source, 1);
  const ptrdiff_t pitch = destination->pitch[0];
  for (int y = 0; y < destination->height; ++y) {
    const Band band = {luma, boxes.row(y), boxes.row(y + 1)};
    AverageBand<1, kGroup, MeanByReciprocal>(
        band, window, destination->width, [&](int x) { return boxes.column(x); },
        destination->plane[0] + y * pitch);
    // Chroma row y / 2 is averaged under the band of the even luma row alone.
    if (y % 2 != 0) continue;
    // With luma edges 1, 3, 6, 8 and 10, every second one halved gives 0, 3 and 5: pair 0 averages
    // source pairs 0 to 2, and pair 1 averages 3 and 4.
    AverageBand<2, kGroup / 2, MeanByReciprocal>(
        ChromaBand(chroma, band), window, destination->width / 2,
        [&](int pair) { return boxes.column(2 * pair) / 2; }, destination->plane[1] + y / 2 * pitch);
  }
  return kOk;
}

StatusCode InputPrep_DownscaleBGRArea(const PlanarImage& source, const PlanarImage& destination) {
  if (destination.width > source.width) return kKernelRefused;
  if (destination.width <= 0 || destination.height <= 0) return kOk;
  Boundaries boxes;
  if (!boxes.Build(source, destination)) return kOutOfMemory;

  const BoxWindow window = ChooseWindow(source, destination);
  const Plane<const uint8_t> from = Image_Plane(source, 0);
  const Plane<uint8_t> to = Image_Plane(destination, 0);
  for (int y = 0; y < to.height; ++y) {
    // Boxes can be empty here, so the mean has to accept a count of 0. From 4 columns to 4 the
    // edges are 1, 2, 3, 4 and 4, which leaves the last box empty; a destination taller than the
    // source gets empty bands in the same way.
    AverageBand<kBgrBytes, 2, MeanByDivision>(
        {from, boxes.row(y), boxes.row(y + 1)}, window, destination.width,
        [&](int x) { return boxes.column(x); }, to.row(y));
  }
  return kOk;
}

}  // namespace zeltora::input_prep
