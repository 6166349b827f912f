// Each kernel of input preparation as a formula for one pixel. Results are dense.
#pragma once

#include <cstdint>
#include <vector>

#include "support/test_image.h"

namespace zeltora::test {

using Bytes = std::vector<uint8_t>;

// Plane widths count bytes, and `width` counts pixels.
Bytes NaiveTurn(Plane<const uint8_t> source, int channels, int degrees);
Bytes NaiveCenterBilinear(Plane<const uint8_t> source, int width, int height);
Bytes NaiveCornerBilinear(Plane<const uint8_t> source, int width, int height);
Bytes NaiveBgrBoxes(Plane<const uint8_t> source, int width, int height);
Bytes NaiveAreaResize(Plane<const uint8_t> source, int channels, int width, int height);

// Luma, then chroma.
Bytes NaiveTwoPlaneBilinear(const PlanarImage& source, int width, int height);
Bytes NaiveTwoPlaneBoxes(const PlanarImage& source, int width, int height);

// Without an odd last row and column.
Bytes NaiveYuvToBgr(const PlanarImage& source);

}  // namespace zeltora::test
