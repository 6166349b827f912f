#include "stereo/hole_filling.h"

#include <algorithm>

namespace zeltora {
namespace {

constexpr uint32_t kEnoughPixels = 5;
constexpr int kRadiusStep = 2;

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

// The squares are nested, so bisection finds the first with enough pixels: a large hole costs no more.
ValidSums NearestValid(Plane<const ValidSums> integral, int x, int y) {
  int low = 1;
  int high = (integral.width - 1) / kRadiusStep;
  if (high < low) return {};
  while (low < high) {
    const int middle = (low + high) / 2;
    if (SumsAround(integral, x, y, middle * kRadiusStep).count >= kEnoughPixels) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return SumsAround(integral, x, y, low * kRadiusStep);
}

}  // namespace

void FillHoles(Plane<uint8_t> disparity, Plane<const uint8_t> validity, uint8_t fallback,
               Plane<ValidSums> integral) {
  Integrate(disparity, validity, integral);
  for (int y = 0; y < disparity.height; ++y) {
    for (int x = 0; x < disparity.width; ++x) {
      if (validity.at(x, y)) continue;
      const ValidSums sums = NearestValid(integral, x, y);
      disparity.at(x, y) = sums.count ? sums.disparity / sums.count : fallback;
    }
  }
}

}  // namespace zeltora
