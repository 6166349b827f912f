/*
 * Tabulates a lens profile as gains indexed by squared distance, so the square root is taken while
 * filling and not at a lookup. RadialTable_Extent bounds the squared distance that an output can
 * reach, and RadialTable_Build fills a table through RadialGain. An entry depends on its index,
 * the profile and the centre alone, so strips can be filled in any order.
 */
#include "stereo/rectify/radial_table.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "stereo/rectify/strips.h"

namespace zeltora {
namespace {

constexpr int kReachInSegments = 12;
constexpr int kExtentMarginPerColumn = 10;

float RadialGain(const LensProfile& profile, float radius) {
  const int reached = SaturateCast<int>(kProfileSegments * radius);
  if (reached >= kReachInSegments) return 1;
  // Past radius 1 the index stays on the last segment, which is thereby extended in a straight
  // line. At radius 0.32 k is 3; with 1 percent at 0.3 and 2 percent at 0.4 the result is 1.2
  // percent, a gain of 1.012.
  const int k = std::min(reached, kProfileSegments - 1);
  const float percent = profile[k] + (profile[k + 1] - profile[k]) *
                                         (radius - static_cast<float>(k) / kProfileSegments) *
                                         kProfileSegments;
  return static_cast<float>(1.0 + 0.01 * percent);
}

void RadialTable_BuildStrip(const LensProfile& profile, std::span<float> table, Point2f center,
                            Strip entries) {
  // The length must not be zero. For a centre of (300, 400) it is 500, so entry 100 stands for
  // 102400 squared pixels, a distance of 320 and a radius of 0.64.
  const double per_pixel = 1 / Length(center);
  for (int i = entries.first; i < entries.end; ++i) {
    table[i] = RadialGain(profile, static_cast<float>(std::sqrt(std::ldexp(i, kRadialStepBits)) * per_pixel));
  }
}

}  // namespace

int32_t RadialTable_Extent(const Mat3F& pixel_to_ray, ImageSize output, Point2f offset, float fx, float fy) {
  const int right = output.width - 1;
  const int bottom = output.height - 1;
  const int rim[][2] = {{0, 0},
                        {right, 0},
                        {0, bottom},
                        {right, bottom},
                        {output.width / 2, 0},
                        {output.width / 2, bottom},
                        {0, output.height / 2},
                        {right, output.height / 2}};
  float largest = 0;
  for (const auto& [column, row] : rim) {
    const auto [x, y, z] =
        Mat3_MulVec(pixel_to_ray, {static_cast<float>(column), static_cast<float>(row), 1});
    const Point2f landed = offset + Point2f{fx * x / z, fy * y / z};
    largest = std::max(largest, landed.x * landed.x + landed.y * landed.y);
  }
  // The margin lifts the bound above the eight rim points tried: a width of 640 adds 6400 squared
  // pixels, a little over six table entries.
  return SaturateCast<int32_t>(largest + 0.5 + kExtentMarginPerColumn * output.width);
}

void RadialTable_Build(const LensProfile& profile, std::span<float> table, Point2f center) {
  ForEachStrip(static_cast<int>(table.size()),
               [&](Strip entries) { RadialTable_BuildStrip(profile, table, center, entries); });
}

}  // namespace zeltora
