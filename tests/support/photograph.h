// The sample photographs that set-up fetches, and PNG files to look at.
#pragma once

#include <string>

#include "support/test_image.h"

namespace zeltora::test {

std::string DataPath(const std::string& name);

// "astronaut.png", "motorcycle_left.png" or "motorcycle_right.png", as RGB24. Throws if it is missing.
TestImage LoadPhotograph(const std::string& name);

// Between RGB24 and NV12, NV21, YV12 or GRAY, by full-range BT.601.
TestImage FromRgb(const PlanarImage& rgb, PixelFormat format, int padding = 0);
TestImage ToRgb(const PlanarImage& image);

// Bilinear, for any format of one interleaved plane.
TestImage Resized(const PlanarImage& image, int width, int height);

void SavePng(const PlanarImage& image, const std::string& path);

}  // namespace zeltora::test
