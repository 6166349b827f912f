// Runs a kernel inline and in stripes, on planes of awkward sizes, and compares it with a formula.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bokeh/kernels/resize.h"
#include "bokeh/kernels/stripes.h"
#include "support/test_image.h"

namespace zeltora::bokeh {

using namespace test;

// Around the vector length, and with fewer and more rows than stripes.
inline constexpr Size kAwkwardSizes[] = {{1, 1},  {2, 3},   {7, 1},  {15, 9}, {16, 16},
                                         {17, 5}, {33, 18}, {48, 2}, {50, 37}};

inline TestPlane NoisePlane(Size size, uint32_t seed = 1) {
  TestPlane plane(size.width, size.height, 3);
  Random(seed).Fill(plane.view());
  return plane;
}

// The nearest sample that the plane has.
inline int Clamped(InPlane plane, int x, int y) {
  return plane.at(std::clamp(x, 0, plane.width - 1), std::clamp(y, 0, plane.height - 1));
}

template <class Formula>
void ExpectPlane(const TestPlane& actual, Formula formula, int tolerance = 0) {
  const InPlane plane = actual.view();
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width; ++x) {
      ASSERT_NEAR(plane.at(x, y), formula(x, y), tolerance) << "at " << x << ", " << y;
    }
  }
  EXPECT_TRUE(actual.PaddingIntact());
}

// Calls check(stripes, size) for every awkward size, inline and with 3 and 8 stripes.
template <class Check>
void ForEachSizeAndSplit(Check check) {
  const WorkerPoolPtr pool(WorkerPool_Create(nullptr, 3));
  for (const Size size : kAwkwardSizes) {
    for (const int count : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " in " << count);
      const size_t bytes = ScratchBytesPerStripe(4 * size.width + 2);
      std::vector<uint8_t> scratch(kMaxStripes * bytes, kPoison);
      check(Stripes{pool.get(), count, scratch.data(), bytes}, size);
    }
  }
}

}  // namespace zeltora::bokeh
