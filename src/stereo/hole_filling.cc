/*
 * Fills holes with means read from an integral image of the valid pixels, so that a window's sum
 * costs the same whatever its size. FillHoles builds the integral once, then gives each hole the
 * sums of the smallest window with enough valid pixels, found by bisection. Holes inside the
 * border band try a piece of their own row or column before they turn to squares. A window without
 * valid pixels has a count of 0, which leads to the fallback.
 */
#include "stereo/hole_filling.h"

#include <algorithm>

namespace zeltora {
namespace {

constexpr uint32_t kEnoughPixels = 5;
constexpr int kRadiusStep = 2;

// Each entry is the running sum of its own row plus the entry above. Holes add nothing to either
// field, so whatever disparity they hold is ignored.
void Integrate(Plane<const uint8_t> disparity, Plane<const uint8_t> validity, Plane<ValidSums> integral) {
  for (int y = 0; y < integral.height; ++y) {
    ValidSums in_row{};
    for (int x = 0; x < integral.width; ++x) {
      if (validity.at(x, y)) in_row = {in_row.count + 1, in_row.disparity + disparity.at(x, y)};
      const ValidSums above = y > 0 ? integral.at(x, y - 1) : ValidSums{};
      integral.at(x, y) = {above.count + in_row.count, above.disparity + in_row.disparity};
    }
  }
}

ValidSums Minus(ValidSums a, ValidSums b) { return {a.count - b.count, a.disparity - b.disparity}; }

// The top row and left column are subtracted, so they lie outside the window: radius 2 around (10,
// 10) covers columns and rows 9 to 12, which is 16 pixels.
ValidSums SumsAround(Plane<const ValidSums> integral, int x, int y, int radius) {
  const ValidSums* top = integral.row(std::max(y - radius, 0));
  const ValidSums* bottom = integral.row(std::min(y + radius, integral.height - 1));
  const int left = std::max(x - radius, 0);
  const int right = std::min(x + radius, integral.width - 1);
  const auto sum = [&](uint32_t ValidSums::*field) {
    return bottom[right].*field - top[right].*field - bottom[left].*field + top[left].*field;
  };
  return {sum(&ValidSums::count), sum(&ValidSums::disparity)};
}

// Over the part of row y, or of column x, that the square of `radius` around (x, y) covers: its own line
// included, the first pixel of the line left out as a square leaves it out.
ValidSums SumsAlong(Plane<const ValidSums> integral, bool along_row, int x, int y, int radius) {
  // Entries before the first row or column count as zero. They are asked for when the hole lies in
  // row 0 or column 0, whose line has no neighbour to subtract.
  const auto at = [&](int column, int row) {
    return column < 0 || row < 0 ? ValidSums{} : integral.at(column, row);
  };
  if (along_row) {
    const int left = std::max(x - radius, 0), right = std::min(x + radius, integral.width - 1);
    return Minus(Minus(at(right, y), at(left, y)), Minus(at(right, y - 1), at(left, y - 1)));
  }
  const int top = std::max(y - radius, 0), bottom = std::min(y + radius, integral.height - 1);
  return Minus(Minus(at(x, bottom), at(x, top)), Minus(at(x - 1, bottom), at(x - 1, top)));
}

// Windows that grow by kRadiusStep up to `steps` of them are nested, so bisection finds the first with enough
// pixels, or else the largest: a large hole costs no more.
template <class Sums>
ValidSums FirstWithEnough(int steps, const Sums& sums) {
  // Windows below `low` are known to hold too few pixels, and `high` either holds enough or is the
  // largest. `steps` must be at least 1.
  int low = 1;
  int high = steps;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (sums(middle * kRadiusStep).count >= kEnoughPixels) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return sums(low * kRadiusStep);
}

ValidSums NearestValid(Plane<const ValidSums> integral, int x, int y) {
  // The width alone sets the largest radius, also for a map taller than wide: width 10 gives 4
  // steps and a radius of 8.
  const int steps = (integral.width - 1) / kRadiusStep;
  if (steps < 1) return {};
  return FirstWithEnough(steps, [&](int radius) { return SumsAround(integral, x, y, radius); });
}

ValidSums NearestValidAcross(Plane<const ValidSums> integral, const BorderBand& band, int x, int y) {
  const bool along_row = band.edge == BorderBand::Edge::kLeft || band.edge == BorderBand::Edge::kRight;
  const int steps = ((along_row ? integral.width : integral.height) - 1) / kRadiusStep;
  const auto sums = [&](int radius) { return SumsAlong(integral, along_row, x, y, radius); };
  if (integral.width - 1 < kRadiusStep) return {};  // so narrow a map gives every hole the fallback
  // The whole line is tried first, so the bisection runs only when it is sure to succeed. A map
  // under 3 rows high has 0 steps across a top or bottom band; its line is then empty and the
  // squares take over.
  if (sums(steps * kRadiusStep).count < kEnoughPixels) return NearestValid(integral, x, y);
  return FirstWithEnough(steps, sums);
}

}  // namespace

bool BorderBand::Holds(int x, int y, int width, int height) const {
  switch (edge) {
    // A depth of 0 holds no pixel at any edge, so the default band sends each hole to the squares.
    case Edge::kLeft:
      return x < depth;
    case Edge::kRight:
      return x >= width - depth;
    case Edge::kTop:
      return y < depth;
    case Edge::kBottom:
      return y >= height - depth;
  }
  return false;
}

void FillHoles(Plane<uint8_t> disparity, Plane<const uint8_t> validity, uint8_t fallback,
               Plane<ValidSums> integral, BorderBand band) {
  // Must be complete before the first hole is written: the map is filled in place, and filled
  // values must not feed the means of later holes.
  Integrate(disparity, validity, integral);
  for (int y = 0; y < disparity.height; ++y) {
    for (int x = 0; x < disparity.width; ++x) {
      if (validity.at(x, y)) continue;
      const ValidSums sums = band.Holds(x, y, disparity.width, disparity.height)
                                 ? NearestValidAcross(integral, band, x, y)
                                 : NearestValid(integral, x, y);
      // The mean is truncated: a sum of 52 over 5 pixels gives 10.
      disparity.at(x, y) = sums.count ? sums.disparity / sums.count : fallback;
    }
  }
}

}  // namespace zeltora
