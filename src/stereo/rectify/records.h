// Plain records that the rectifier takes from its caller and hands back.
#pragma once

#include <array>
#include <cstdint>

namespace zeltora {

// How a warp samples the luma of its source.
enum class RemapMode : uint32_t {
  kBilinear = 0,
  kBox = 1,    // the mean of 4 x 4 pixels, for a warp that also shrinks
  kPlain = 2,  // float maps only: pixel by pixel, with a blank rim
};

// Distortion in percent at the radii 0, 0.1 .. 1.
inline constexpr int kProfileSegments = 10;
using LensProfile = std::array<float, kProfileSegments + 1>;

// A measured lens, which the float maps use in place of the calibration's polynomial.
struct RectifierLens {
  LensProfile profile{};
  float center_x = 0;  // of the distortion; the principal point unless both are positive
  float center_y = 0;
};

struct RectifierTuning {
  std::array<float, 2> thresholds = {0.5f, 1.5f};  // of RectQualityStats, in working pixels
  std::array<uint32_t, 9> reserved = {0, 255, 0, 0, 255, 255, 0, 0, 255};
};

// For every rectified pixel, its position in the frame. The caller lends two dense arrays of the working
// size and is told that size.
struct FloatMapOut {
  float* x = nullptr;
  float* y = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

inline constexpr int kQualityRings = 10;

// How one quantity of the matches is distributed, over the image and over rings about the principal point.
// The most extreme match is left out.
struct RectQualityStats {
  struct Summary {
    float mean = 0;  // of the magnitudes, as are the next two
    float deviation = 0;
    float largest = 0;
    float spread = 0;  // of the signed values
  };
  using Shares = std::array<float, 2>;  // percent at or above each threshold

  Summary all;
  Shares all_shares{};
  std::array<Summary, kQualityRings> rings{};
  std::array<Shares, kQualityRings> ring_shares{};
  float top_tenth_mean = 0;
  float top_tenth_deviation = 0;
  int32_t mode = 0;  // disparities only: the commonest, from which the others are measured
  float mode_share = 0;
};

static_assert(sizeof(RectifierLens) == 13 * 4 && sizeof(RectifierTuning) == 11 * 4);
static_assert(sizeof(RectQualityStats) == 70 * 4);

}  // namespace zeltora
