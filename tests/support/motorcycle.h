// A rectified pair of photographs with measured disparities: left(x, y) shows what right(x - d, y) does.
#pragma once

#include <vector>

#include "support/test_image.h"

namespace zeltora::test {

inline constexpr int kMotorcycleWidth = 741;
inline constexpr int kMotorcycleHeight = 500;

// In any format of FromRgb.
TestImage MotorcycleLeft(PixelFormat format);
TestImage MotorcycleRight(PixelFormat format);

// For each pixel of the left photograph, row by row; not finite where it is unknown. Throws if it is missing.
std::vector<float> MotorcycleDisparities();

// The share of the known disparities, right of the columns that the right camera may not see, that
// `measured` has right to within 2. It holds D + 1, or 0 for none.
double ShareOfGoodDisparities(Plane<const uint8_t> measured);

// Spearman's correlation between a depth map of the left photograph, of any size, and true distance.
double RankCorrelationWithDistance(Plane<const uint8_t> depth);

}  // namespace zeltora::test
