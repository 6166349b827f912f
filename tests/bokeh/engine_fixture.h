// An engine with the settings that the library renders with.
#pragma once

#include <gtest/gtest.h>

#include "bokeh/bokeh.h"
#include "support/test_image.h"

namespace zeltora::test {

inline BokehEnginePtr MakeEngine(int threads = 1) {
  BokehEngine* engine = nullptr;
  EXPECT_EQ(Bokeh_Create(nullptr, &engine), kOk);
  Bokeh_SetThreadCount(engine, threads);
  Bokeh_SetBlurLevel(engine, 3);
  Bokeh_SetSpreadRatios(engine, 0.15f, 0.2f);
  Bokeh_SetKernelParam(engine, 16);
  return BokehEnginePtr(engine);
}

// `subject` on the left and `background` on the right.
inline TestImage TwoDepths(int width, int height, uint8_t subject = 90, uint8_t background = 190) {
  TestImage depth(kGray, width, height, 3);
  FillPlane(depth.plane(0), background);
  FillPlane(depth.plane(0).Window(0, 0, width / 2, height), subject);
  return depth;
}

// Well inside each side of a frame with TwoDepths.
inline Plane<const uint8_t> Subject(const TestImage& image) {
  return image.plane(0).Window(0, 0, image->width / 4, image->height);
}
inline Plane<const uint8_t> Background(const TestImage& image) {
  return image.plane(0).Window(image->width * 3 / 4, 0, image->width / 4, image->height);
}

// The mean step between neighbours along x: 0 for a flat area, about 85 for noise.
inline double Roughness(Plane<const uint8_t> area) {
  double total = 0;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 1; x < area.width; ++x) total += std::abs(area.at(x, y) - area.at(x - 1, y));
  }
  return total / (area.height * (area.width - 1));
}

inline TestImage Copied(const TestImage& image, int padding = 0) {
  TestImage copy(image->format, image->width, image->height, padding);
  for (int i = 0; i < 3; ++i) CopyPlane(image.plane(i), copy.plane(i));
  return copy;
}

}  // namespace zeltora::test
