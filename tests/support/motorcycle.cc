/*
 * Loads the photographs and their measured disparities, and scores results against them. Both
 * scores read the disparity file again on each call and leave out pixels whose disparity is not
 * finite.
 */
#include "support/motorcycle.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "support/photograph.h"
#include "support/rank_correlation.h"

namespace zeltora::test {

TestImage MotorcycleLeft(PixelFormat format) {
  return FromRgb(*LoadPhotograph("motorcycle_left.png"), format);
}
TestImage MotorcycleRight(PixelFormat format) {
  return FromRgb(*LoadPhotograph("motorcycle_right.png"), format);
}

std::vector<float> MotorcycleDisparities() {
  std::vector<float> disparities(kMotorcycleWidth * kMotorcycleHeight);
  const auto bytes = static_cast<std::streamsize>(disparities.size() * sizeof(float));
  std::ifstream file(DataPath("motorcycle_disp.npy"), std::ios::binary);
  file.seekg(-bytes, std::ios::end);  // the values follow a header
  // A file that did not open, or is shorter than the values, fails here as well, because the
  // stream stays in its failed state after the seek.
  if (!file.read(reinterpret_cast<char*>(disparities.data()), bytes)) {
    throw std::runtime_error("motorcycle_disp.npy is missing: run scripts/setup.sh");
  }
  return disparities;
}

double ShareOfGoodDisparities(Plane<const uint8_t> measured) {
  constexpr int kMargin = 64;
  const std::vector<float> truth = MotorcycleDisparities();
  int known = 0;
  int good = 0;
  for (int y = 0; y < kMotorcycleHeight; ++y) {
    for (int x = kMargin; x < kMotorcycleWidth; ++x) {
      const float expected = truth[y * kMotorcycleWidth + x];
      if (!std::isfinite(expected)) continue;
      ++known;
      // Codes are one above the disparity. With a truth of 38.5, code 41 means 40 and counts,
      // while 44 means 43 and does not. Code 0 counts as known but never as good.
      good += measured.at(x, y) != 0 && std::abs(static_cast<float>(measured.at(x, y) - 1) - expected) <= 2;
    }
  }
  return static_cast<double>(good) / known;
}

double RankCorrelationWithDistance(Plane<const uint8_t> depth) {
  const std::vector<float> truth = MotorcycleDisparities();
  std::vector<float> codes;
  std::vector<float> distances;
  for (int y = 0; y < depth.height; ++y) {
    for (int x = 0; x < depth.width; ++x) {
      // Scales the map's pixel to the photograph, rounding down: in a map 144 wide, column 100
      // reads column 100 * 741 / 144 = 514.
      const int row = y * kMotorcycleHeight / depth.height;
      const float disparity = truth[row * kMotorcycleWidth + x * kMotorcycleWidth / depth.width];
      if (!std::isfinite(disparity)) continue;
      codes.push_back(depth.at(x, y));
      // Distance is proportional to 1 / disparity, and the constant factor does not matter because
      // ranks depend on order alone.
      distances.push_back(1 / disparity);
    }
  }
  return RankCorrelation(codes, distances);
}

}  // namespace zeltora::test
