// A patch and the places it is laid over are held as kPatchSide rows across the line, the places' running
// along it; along a column both are taken transposed, so that one kernel serves. The kernel sums the products
// of the patch's bytes with eight neighbouring places at once in 32-bit lanes: the samples are bytes, or
// bilinear samples with 4 fraction bits, so 121 products stay below 2^27. Every sum is exact, and so the
// scores are the same on every target.
#include "stereo/recalib/patch_correlation.h"

#include <array>
#include <cmath>
#include <vector>

#include "base/neon.h"
#include "base/numeric.h"

namespace zeltora {
namespace {

constexpr int kHalf = kPatchSide / 2;
constexpr int kArea = kPatchSide * kPatchSide;
constexpr int kLanes = 8;
constexpr int kWeightSteps = 16;  // of a bilinear weight: the samples get 4 fraction bits
constexpr int kFractionBits = 4;

bool Fits(Plane<const uint8_t> image, int x, int y) {
  return x >= kHalf && x < image.width - kHalf && y >= kHalf && y < image.height - kHalf;
}

// Of a patch, taken along rows or along columns.
struct Patch {
  std::array<uint16_t, kArea> values;  // kPatchSide rows across the line
  int64_t sum = 0;
  int64_t spread = 0;  // kArea times the sum of squares, less the square of the sum
};

std::optional<Patch> TakePatch(Plane<const uint8_t> image, Pixel at, bool along_rows) {
  if (!Fits(image, at.x, at.y)) return std::nullopt;
  Patch patch;
  int64_t squares = 0;
  for (int across = 0; across < kPatchSide; ++across) {
    for (int along = 0; along < kPatchSide; ++along) {
      const int dx = (along_rows ? along : across) - kHalf, dy = (along_rows ? across : along) - kHalf;
      const uint8_t value = image.at(at.x + dx, at.y + dy);
      patch.values[across * kPatchSide + along] = value;
      patch.sum += value;
      squares += value * value;
    }
  }
  patch.spread = kArea * squares - patch.sum * patch.sum;
  if (patch.spread == 0) return std::nullopt;
  return patch;
}

// What a patch is laid over: kPatchSide rows of samples across the line, each long enough for `places`
// patches side by side and for whole groups of lanes.
class Places {
 public:
  explicit Places(int places)
      : places_(places),
        length_(RoundUp(RoundUp(places, kLanes) + kPatchSide - 1, kLanes)),
        samples_(static_cast<size_t>(kPatchSide) * length_) {}

  int count() const { return places_; }
  int length() const { return length_; }
  uint16_t* row(int across) { return &samples_[static_cast<size_t>(across) * length_]; }
  const uint16_t* row(int across) const { return &samples_[static_cast<size_t>(across) * length_]; }

 private:
  int places_;
  int length_;
  std::vector<uint16_t> samples_;  // beyond the last place, zero
};

// The sums of the patch's products with each place.
std::vector<uint32_t> Products(const Patch& patch, const Places& places) {
  std::vector<uint32_t> products(RoundUp(places.count(), kLanes));
  for (int first = 0; first < places.count(); first += kLanes) {
    uint32x4_t low = vdupq_n_u32(0), high = vdupq_n_u32(0);
    for (int across = 0; across < kPatchSide; ++across) {
      const uint16_t* samples = places.row(across) + first;
      const uint16_t* weights = &patch.values[across * kPatchSide];
      for (int along = 0; along < kPatchSide; ++along) {
        const uint16x8_t eight = vld1q_u16(samples + along);
        const uint16x4_t weight = vdup_n_u16(weights[along]);
        low = vmlal_u16(low, vget_low_u16(eight), weight);
        high = vmlal_u16(high, vget_high_u16(eight), weight);
      }
    }
    vst1q_u32(&products[first], low);
    vst1q_u32(&products[first + 4], high);
  }
  return products;
}

// Of every run of kPatchSide samples across the line: their sum and their sum of squares.
struct Columns {
  std::vector<uint32_t> sums;
  std::vector<uint32_t> squares;
};

Columns SumColumns(const Places& places) {
  Columns columns = {std::vector<uint32_t>(places.length()), std::vector<uint32_t>(places.length())};
  for (int first = 0; first < places.length(); first += kLanes) {
    uint16x8_t sum = vdupq_n_u16(0);
    uint32x4_t low = vdupq_n_u32(0), high = vdupq_n_u32(0);
    for (int across = 0; across < kPatchSide; ++across) {
      const uint16x8_t eight = vld1q_u16(places.row(across) + first);
      sum = vaddq_u16(sum, eight);
      low = vmlal_u16(low, vget_low_u16(eight), vget_low_u16(eight));
      high = vmlal_u16(high, vget_high_u16(eight), vget_high_u16(eight));
    }
    vst1q_u32(&columns.sums[first], vmovl_u16(vget_low_u16(sum)));
    vst1q_u32(&columns.sums[first + 4], vmovl_u16(vget_high_u16(sum)));
    vst1q_u32(&columns.squares[first], low);
    vst1q_u32(&columns.squares[first + 4], high);
  }
  return columns;
}

// One score for each place; NaN where the place is flat.
std::vector<float> Correlations(const Patch& patch, const Places& places) {
  const std::vector<uint32_t> products = Products(patch, places);
  const Columns columns = SumColumns(places);
  std::vector<float> scores(places.count());
  int64_t sum = 0, squares = 0;
  for (int column = 0; column < kPatchSide - 1; ++column) {
    sum += columns.sums[column];
    squares += columns.squares[column];
  }
  for (int place = 0; place < places.count(); ++place) {
    sum += columns.sums[place + kPatchSide - 1];
    squares += columns.squares[place + kPatchSide - 1];
    const int64_t spread = kArea * squares - sum * sum;
    const int64_t covariance = kArea * int64_t{products[place]} - patch.sum * sum;
    scores[place] =
        spread > 0
            ? static_cast<float>(static_cast<double>(covariance) /
                                 std::sqrt(static_cast<double>(patch.spread) * static_cast<double>(spread)))
            : NAN;
    sum -= columns.sums[place];
    squares -= columns.squares[place];
  }
  return scores;
}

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
  Places place(1);
  for (int across = 0; across < kPatchSide; ++across) {
    const uint8_t* upper = &b.at(x0, y0 + across);
    const uint8_t* lower = upper + b.pitch;
    for (int along = 0; along < kPatchSide; ++along) {
      const int top_row = upper[along] * (kWeightSteps - right_weight) + upper[along + 1] * right_weight;
      const int bottom_row = lower[along] * (kWeightSteps - right_weight) + lower[along + 1] * right_weight;
      const int value = top_row * (kWeightSteps - lower_weight) + bottom_row * lower_weight;
      place.row(across)[along] = static_cast<uint16_t>((value + (1 << (kFractionBits - 1))) >> kFractionBits);
    }
  }
  const float score = Correlations(*patch, place)[0];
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
  for (int row = 0; row < kPatchSide; ++row) {
    uint16_t* samples = places.row(row);
    for (int along = 0; along < places.count() + kPatchSide - 1; ++along) {
      const int position = first - kHalf + along, side = across - kHalf + row;
      samples[along] = along_rows ? b.at(position, side) : b.at(side, position);
    }
  }
  const std::vector<float> scores = Correlations(*patch, places);
  int best = -1;
  for (int place = 0; place < places.count(); ++place) {
    if (best < 0 ? !std::isnan(scores[place]) : scores[place] > scores[best]) best = place;
  }
  if (best < 0) return std::nullopt;
  const bool inner = best > 0 && best + 1 < places.count();
  const float refined = inner ? Vertex(scores[best - 1], scores[best], scores[best + 1]) : 0;
  return LineMatch{static_cast<float>(first + best - centre) + refined, scores[best]};
}

}  // namespace zeltora
