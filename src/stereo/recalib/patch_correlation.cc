// Along a line, the patch and the places it is laid over are held as kPatchSide rows across the line, the
// places' running along it; down a column both are taken transposed, so that one kernel serves. The kernel
// sums the products of the patch's bytes with eight neighbouring places at once in 32-bit lanes; only the
// best place and its neighbours need a root. At one point between the pixels the bilinear samples, with 4
// fraction bits, are summed with the patch as they are made; 121 products then stay below 2^27. Every sum is
// exact, and so the scores are the same on every target.
#include "stereo/recalib/patch_correlation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "base/neon.h"
#include "base/numeric.h"

namespace zeltora {
namespace {

constexpr int kHalf = kPatchSide / 2;
constexpr int kArea = kPatchSide * kPatchSide;
constexpr int kLanes = 8;
constexpr int kWeightSteps = 16;  // of a bilinear weight: the samples get 4 fraction bits
constexpr int kFractionBits = 4;

constexpr uint8_t kByteLaneNumbers[2 * kLanes] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint16_t kLaneNumbers[2 * kLanes] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

bool Fits(Plane<const uint8_t> image, int x, int y) {
  return x >= kHalf && x < image.width - kHalf && y >= kHalf && y < image.height - kHalf;
}

// Of a patch, taken along rows or along columns.
struct Patch {
  static constexpr int kStride = 2 * kLanes;  // each row in two vectors

  std::array<uint16_t, kPatchSide * kStride> values{};  // kPatchSide rows across the line
  int64_t sum = 0;
  int64_t spread = 0;  // kArea times the sum of squares, less the square of the sum
};

// Bytes p[0] .. p[kCount - 1] in the first lanes, without reading beyond them; the other lanes hold others.
template <int kCount>
ZELTORA_ALWAYS_INLINE uint8x16_t LoadRun(const uint8_t* p) {
  static_assert(kCount > kLanes && kCount <= 2 * kLanes);
  const uint8x8_t last = vld1_u8(p + kCount - kLanes);
  return vcombine_u8(vld1_u8(p), vext_u8(last, last, 2 * kLanes - kCount));
}

std::optional<Patch> TakePatch(Plane<const uint8_t> image, Pixel at, bool along_rows) {
  if (!Fits(image, at.x, at.y)) return std::nullopt;
  Patch patch;
  int64_t squares = 0;
  if (along_rows) {
    const uint8x16_t inside = vcltq_u8(vld1q_u8(kByteLaneNumbers), vdupq_n_u8(kPatchSide));
    uint32x4_t sums = vdupq_n_u32(0), square_sums = vdupq_n_u32(0);
    for (int across = 0; across < kPatchSide; ++across) {
      const uint8x16_t run =
          vandq_u8(LoadRun<kPatchSide>(&image.at(at.x - kHalf, at.y - kHalf + across)), inside);
      const uint16x8_t low = vmovl_u8(vget_low_u8(run)), high = vmovl_high_u8(run);
      vst1q_u16(&patch.values[across * Patch::kStride], low);
      vst1q_u16(&patch.values[across * Patch::kStride + kLanes], high);
      sums = vpadalq_u16(sums, vaddq_u16(low, high));
      square_sums = vmlal_u16(vmlal_high_u16(square_sums, low, low), vget_low_u16(low), vget_low_u16(low));
      square_sums =
          vmlal_u16(vmlal_high_u16(square_sums, high, high), vget_low_u16(high), vget_low_u16(high));
    }
    patch.sum = vaddvq_u32(sums);
    squares = vaddvq_u32(square_sums);
  } else {
    for (int across = 0; across < kPatchSide; ++across) {
      for (int along = 0; along < kPatchSide; ++along) {
        const uint8_t value = image.at(at.x - kHalf + across, at.y - kHalf + along);
        patch.values[across * Patch::kStride + along] = value;
        patch.sum += value;
        squares += value * value;
      }
    }
  }
  patch.spread = kArea * squares - patch.sum * patch.sum;
  if (patch.spread == 0) return std::nullopt;
  return patch;
}

// What a patch is laid over: kPatchSide rows of samples across the line, each long enough for `places`
// patches side by side and for whole groups of lanes, the samples beyond the last patch 0; then, for each
// sample along the line, the sum of the kPatchSide samples across it and their sum of squares.
class Places {
 public:
  explicit Places(int places)
      : places_(places),
        length_(RoundUp(RoundUp(places, kLanes) + kPatchSide - 1, kLanes)),
        samples_(std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(kPatchSide + 1) * length_)),
        squares_(std::make_unique_for_overwrite<uint32_t[]>(length_)) {}

  int count() const { return places_; }
  int length() const { return length_; }
  uint16_t* row(int across) { return &samples_[static_cast<size_t>(across) * length_]; }
  const uint16_t* row(int across) const { return &samples_[static_cast<size_t>(across) * length_]; }
  const uint16_t* column_sums() const { return row(kPatchSide); }
  const uint32_t* column_squares() const { return squares_.get(); }

  // Once the rows are written.
  void SumColumns() {
    for (int first = 0; first < length_; first += kLanes) {
      uint16x8_t sum = vdupq_n_u16(0);
      uint32x4_t low = vdupq_n_u32(0), high = vdupq_n_u32(0);
      for (int across = 0; across < kPatchSide; ++across) {
        const uint16x8_t eight = vld1q_u16(row(across) + first);
        sum = vaddq_u16(sum, eight);
        low = vmlal_u16(low, vget_low_u16(eight), vget_low_u16(eight));
        high = vmlal_high_u16(high, eight, eight);
      }
      vst1q_u16(row(kPatchSide) + first, sum);
      vst1q_u32(&squares_[first], low);
      vst1q_u32(&squares_[first + 4], high);
    }
  }

 private:
  int places_;
  int length_;
  std::unique_ptr<uint16_t[]> samples_;  // and the column sums after them
  std::unique_ptr<uint32_t[]> squares_;
};

// Adds one tap of the patch's row, times the eight places that start at `samples`.
template <int kTap>
ZELTORA_ALWAYS_INLINE void AddTap(const uint16_t* samples, uint16x8_t first_taps, uint16x8_t last_taps,
                                  uint32x4_t& low, uint32x4_t& high) {
  const uint16x8_t eight = vld1q_u16(samples + kTap);
  const uint16x8_t taps = kTap < kLanes ? first_taps : last_taps;
  low = vmlal_laneq_u16(low, vget_low_u16(eight), taps, kTap % kLanes);
  high = vmlal_high_laneq_u16(high, eight, taps, kTap % kLanes);
}

template <int... kTaps>
ZELTORA_ALWAYS_INLINE void AddRow(const uint16_t* samples, const uint16_t* taps, uint32x4_t& low,
                                  uint32x4_t& high, std::integer_sequence<int, kTaps...>) {
  const uint16x8_t first_taps = vld1q_u16(taps), last_taps = vld1q_u16(taps + kLanes);
  (AddTap<kTaps>(samples, first_taps, last_taps, low, high), ...);
}

// The sums over the kPatchSide columns that each of eight neighbouring places' patches covers, given the
// column sums from the first place's on.
ZELTORA_ALWAYS_INLINE uint16x8_t SumOverPatches(const uint16_t* columns) {
  uint16x8_t sum = vld1q_u16(columns);
  for (int column = 1; column < kPatchSide; ++column) sum = vaddq_u16(sum, vld1q_u16(columns + column));
  return sum;
}

ZELTORA_ALWAYS_INLINE std::array<uint32x4_t, 2> SumOverPatches(const uint32_t* columns) {
  std::array<uint32x4_t, 2> sum = {vld1q_u32(columns), vld1q_u32(columns + 4)};
  for (int column = 1; column < kPatchSide; ++column) {
    sum[0] = vaddq_u32(sum[0], vld1q_u32(columns + column));
    sum[1] = vaddq_u32(sum[1], vld1q_u32(columns + column + 4));
  }
  return sum;
}

// From kArea times the sum of products less the product of sums, and the two spreads; NaN when one is 0.
float Correlation(int64_t covariance, int64_t spread, int64_t other_spread) {
  if (spread == 0 || other_spread == 0) return NAN;
  return static_cast<float>(static_cast<double>(covariance) /
                            std::sqrt(static_cast<double>(spread) * static_cast<double>(other_spread)));
}

// The patch against each place: the sums that its correlation is made of, found for eight places at once.
// Each fits 32 bits: kArea times a sum of kArea products of bytes stays below 2^30, and so does the square
// of a sum of kArea bytes.
class Comparison {
 public:
  // Of the places once their columns are summed.
  Comparison(const Patch& patch, const Places& places)
      : patch_(patch),
        count_(places.count()),
        sums_(std::make_unique_for_overwrite<int32_t[]>(2 * RoundUp(count_, kLanes))),
        covariances_(sums_.get()),
        spreads_(sums_.get() + RoundUp(count_, kLanes)) {
    const auto taps = std::make_integer_sequence<int, kPatchSide>{};
    const auto patch_sum = static_cast<uint32_t>(patch.sum);
    for (int first = 0; first < count_; first += kLanes) {
      uint32x4_t low = vdupq_n_u32(0), high = vdupq_n_u32(0);
      for (int across = 0; across < kPatchSide; ++across)
        AddRow(places.row(across) + first, &patch.values[across * Patch::kStride], low, high, taps);
      const uint16x8_t sums = SumOverPatches(places.column_sums() + first);
      const std::array<uint32x4_t, 2> squares = SumOverPatches(places.column_squares() + first);
      const std::array<uint32x4_t, 2> products = {low, high};
      const std::array<uint32x4_t, 2> halves = {vmovl_u16(vget_low_u16(sums)), vmovl_high_u16(sums)};
      for (int half = 0; half < 2; ++half) {
        const uint32x4_t sum = halves[half];
        const uint32x4_t spread = vmlsq_u32(vmulq_n_u32(squares[half], kArea), sum, sum);
        const uint32x4_t covariance = vmlsq_n_u32(vmulq_n_u32(products[half], kArea), sum, patch_sum);
        vst1q_s32(&spreads_[first + 4 * half], vreinterpretq_s32_u32(spread));
        vst1q_s32(&covariances_[first + 4 * half], vreinterpretq_s32_u32(covariance));
      }
    }
  }

  int count() const { return count_; }

  // The place whose correlation is the highest, the first of equals; -1 when all are flat. Ranks the places
  // as their correlations do, without a root.
  int Best() const {
    int best = -1;
    double best_rank = 0;
    for (int place = 0; place < count_; ++place) {
      if (spreads_[place] == 0) continue;
      const auto covariance = static_cast<double>(covariances_[place]);
      const double rank = covariance * std::abs(covariance) / static_cast<double>(spreads_[place]);
      if (best < 0 || rank > best_rank) best = place, best_rank = rank;
    }
    return best;
  }

  // NaN for a flat place.
  float Score(int place) const { return Correlation(covariances_[place], patch_.spread, spreads_[place]); }

 private:
  const Patch& patch_;
  int count_;
  std::unique_ptr<int32_t[]> sums_;  // the covariances, then the spreads
  int32_t* covariances_;
  int32_t* spreads_;
};

// The vertex of the parabola through the scores beside a best one, from it; 0 when they do not bend down.
float Vertex(float before, float best, float after) {
  const float bend = before - 2 * best + after;
  if (!(bend < 0)) return 0;
  return std::clamp(0.5f * (before - after) / bend, -0.5f, 0.5f);
}

}  // namespace

Pixel NearestPixel(Point2f point) {
  return {SaturateCast<int>(std::floor(point.x + 0.5f)), SaturateCast<int>(std::floor(point.y + 0.5f))};
}

std::optional<float> PatchCorrelation(Plane<const uint8_t> a, Pixel at, Plane<const uint8_t> b,
                                      Point2f over) {
  const std::optional<Patch> patch = TakePatch(a, at, true);
  const float left = std::floor(over.x), top = std::floor(over.y);
  if (!patch || !(left >= kHalf && left < b.width - kHalf - 1 && top >= kHalf && top < b.height - kHalf - 1))
    return std::nullopt;
  const auto weight = [](float fraction) { return SaturateCast<int>(fraction * kWeightSteps + 0.5f); };
  const int right_weight = weight(over.x - left), lower_weight = weight(over.y - top);
  const int x0 = static_cast<int>(left) - kHalf, y0 = static_cast<int>(top) - kHalf;
  // Across a row first, in sixteenths; then down, in 256ths, of which 4 fraction bits are kept.
  const uint16x8_t keep = vdupq_n_u16(kWeightSteps - right_weight), take = vdupq_n_u16(right_weight);
  const auto across_row = [&](int y) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t run = LoadRun<kPatchSide + 1>(&b.at(x0, y));
    const uint8x16_t next = vextq_u8(run, run, 1);
    return std::array{
        vmlaq_u16(vmulq_u16(vmovl_u8(vget_low_u8(run)), keep), vmovl_u8(vget_low_u8(next)), take),
        vmlaq_u16(vmulq_u16(vmovl_high_u8(run), keep), vmovl_high_u8(next), take)};
  };
  const uint16x8_t stay = vdupq_n_u16(kWeightSteps - lower_weight), down = vdupq_n_u16(lower_weight);
  const uint16x8_t inside = vcltq_u16(vld1q_u16(kLaneNumbers + kLanes), vdupq_n_u16(kPatchSide));
  uint32x4_t products = vdupq_n_u32(0), sums = vdupq_n_u32(0), squares = vdupq_n_u32(0);
  std::array<uint16x8_t, 2> upper = across_row(y0);
  for (int across = 0; across < kPatchSide; ++across) {
    const std::array<uint16x8_t, 2> lower = across_row(y0 + across + 1);
    const uint16x8_t first =
        vrshrq_n_u16(vmlaq_u16(vmulq_u16(upper[0], stay), lower[0], down), kFractionBits);
    const uint16x8_t last =
        vandq_u16(vrshrq_n_u16(vmlaq_u16(vmulq_u16(upper[1], stay), lower[1], down), kFractionBits), inside);
    const uint16x8_t first_taps = vld1q_u16(&patch->values[across * Patch::kStride]);
    const uint16x8_t last_taps = vld1q_u16(&patch->values[across * Patch::kStride + kLanes]);
    products =
        vmlal_high_u16(vmlal_u16(products, vget_low_u16(first), vget_low_u16(first_taps)), first, first_taps);
    products =
        vmlal_high_u16(vmlal_u16(products, vget_low_u16(last), vget_low_u16(last_taps)), last, last_taps);
    sums = vpadalq_u16(sums, vaddq_u16(first, last));
    squares = vmlal_high_u16(vmlal_u16(squares, vget_low_u16(first), vget_low_u16(first)), first, first);
    squares = vmlal_high_u16(vmlal_u16(squares, vget_low_u16(last), vget_low_u16(last)), last, last);
    upper = lower;
  }
  const int64_t sum = vaddvq_u32(sums);
  const float score = Correlation(kArea * int64_t{vaddvq_u32(products)} - patch->sum * sum, patch->spread,
                                  kArea * int64_t{vaddvq_u32(squares)} - sum * sum);
  if (std::isnan(score)) return std::nullopt;
  return score;
}

std::optional<LineMatch> BestAlongLine(Plane<const uint8_t> a, Pixel at, Plane<const uint8_t> b,
                                       bool along_rows, int reach) {
  const std::optional<Patch> patch = TakePatch(a, at, along_rows);
  const int centre = along_rows ? at.x : at.y, across = along_rows ? at.y : at.x;
  const int extent = along_rows ? b.width : b.height, breadth = along_rows ? b.height : b.width;
  const int first = std::max(centre - reach, kHalf), last = std::min(centre + reach, extent - 1 - kHalf);
  if (!patch || across < kHalf || across >= breadth - kHalf || last < first) return std::nullopt;

  Places places(last - first + 1);
  const int length = places.count() + kPatchSide - 1;
  for (int row = 0; row < kPatchSide; ++row) {
    uint16_t* samples = places.row(row);
    const int side = across - kHalf + row, start = first - kHalf;
    if (along_rows) {
      const uint8_t* pixels = &b.at(start, side);
      int along = 0;
      for (; along + kLanes <= length; along += kLanes)
        vst1q_u16(samples + along, vmovl_u8(vld1_u8(pixels + along)));
      for (; along < length; ++along) samples[along] = pixels[along];
    } else {
      for (int along = 0; along < length; ++along) samples[along] = b.at(side, start + along);
    }
    std::fill(samples + length, samples + places.length(), 0);
  }
  places.SumColumns();
  const Comparison comparison(*patch, places);
  const int best = comparison.Best();
  if (best < 0) return std::nullopt;
  const bool inner = best > 0 && best + 1 < comparison.count();
  const float score = comparison.Score(best);
  const float refined = inner ? Vertex(comparison.Score(best - 1), score, comparison.Score(best + 1)) : 0;
  return LineMatch{static_cast<float>(first + best - centre) + refined, score};
}

}  // namespace zeltora
