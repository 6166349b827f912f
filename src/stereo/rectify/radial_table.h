// A measured lens as a table: entry i scales the distance from the distortion centre where its square is
// 1024 i pixels.
#pragma once

#include <cstdint>
#include <span>

#include "stereo/rectify/camera_model.h"
#include "stereo/rectify/records.h"

namespace zeltora {

inline constexpr int kRadialStepBits = 10;

// A squared distance from the centre that no pixel of the output exceeds. `offset` is the principal point
// as seen from the centre.
int32_t RadialTable_Extent(const Mat3F& pixel_to_ray, ImageSize output, Point2f offset, float fx, float fy);

// Fills all of `table`. The profile's radius 1 is the length of `center`; its last segment reaches on to
// 1.2, beyond which nothing is distorted.
void RadialTable_Build(const LensProfile& profile, std::span<float> table, Point2f center);

}  // namespace zeltora
