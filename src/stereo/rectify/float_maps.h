// Maps that give, for each output pixel, its position in the source as two floats.
#pragma once

#include <span>

#include "base/plane.h"
#include "stereo/rectify/camera_model.h"

namespace zeltora {

// Two planes of the output's size. The builders keep every position within the source's margins.
struct FloatMapPair {
  Plane<float> x;
  Plane<float> y;

  explicit operator bool() const { return x.data && y.data; }
};

// False, with nothing written, if a map is missing.
bool BuildFloatMaps(const CameraModel& camera, const FloatMapPair& maps);

// For the rectified image after the homography `correction`.
void BuildCorrectedFloatMaps(const Mat3& correction, const CameraModel& camera, const FloatMapPair& maps);

// Distorts about `center` by a radial table, in place of the camera's polynomial.
void BuildRadialFloatMaps(const CameraModel& camera, const Mat3F& pixel_to_ray, std::span<const float> table,
                          Point2f center, const FloatMapPair& maps);

}  // namespace zeltora
