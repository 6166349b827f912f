// One camera as the map builders see it: the way from a rectified pixel to a position in its frame.
#pragma once

#include <array>

#include "stereo/recalib/camera_record.h"
#include "stereo/recalib/mat3.h"
#include "stereo/recalib/point.h"

namespace zeltora {

struct Distortion {
  std::array<float, 3> even{};  // radial terms of r^2, r^4, r^6
  std::array<float, 3> odd{};   // and of r, r^3, r^5
  std::array<float, 2> tangential{};
};

struct CameraModel {
  Intrinsics intrinsics;
  Distortion distortion;
  Mat3F rotation = Mat3F_Identity();    // from the camera's axes into the rectified ones
  Mat3F projection = Mat3F_Identity();  // the camera matrix of the rectified image
  ImageSize source_size;

  Mat3F PixelToRay() const { return Mat3F_Invert(Mat3_Mul(projection, rotation)); }
};

// From a corrected pixel to an uncorrected one.
inline Mat3F UndoCorrection(const Mat3& correction) { return Mat3F_Invert(Mat3_Cast<float>(correction)); }

// Positions stay this far inside their source, so that the 4 x 4 pixels around them exist.
inline constexpr int kNearMargin = 1;
inline constexpr int kFarMargin = 3;
inline constexpr int kSmallestSide = kNearMargin + kFarMargin;

}  // namespace zeltora
