// The two cameras and their relative pose, in the form in which both engines receive them.
//
// A point X of the main camera's frame lies at R X + t in the auxiliary camera's, so an auxiliary camera to
// the right of the main one has a negative x translation. Lengths on the image are in pixels of the image at
// which the camera was calibrated.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace zeltora {

struct LensTerms {
  float term1 = 0;
  float term2 = 0;
  float packed_width = 0;   // calibration image width x 100 + term 4, whose magnitude is below 50
  float packed_height = 0;  // calibration image height x 100 + term 5
  float term3 = 0;
  std::array<float, 3> further = {};  // only the longer value layouts carry these

  bool operator==(const LensTerms&) const = default;
};

struct CameraIntrinsics {
  float fx = 0;
  float fy = 0;
  float cx = 0;
  float cy = 0;

  bool operator==(const CameraIntrinsics&) const = default;

  // Focal lengths and a principal point that can place a point on the image: finite and not zero.
  bool CanProject() const {
    for (const float value : {fx, fy, cx, cy}) {
      if (!std::isfinite(value) || value == 0) return false;
    }
    return true;
  }
};

struct CalibrationRecord {
  std::array<float, 3> rotation = {};  // axis times angle, radians
  std::array<float, 3> translation = {};
  LensTerms main_lens;
  LensTerms aux_lens;
  CameraIntrinsics main_intrinsics;
  CameraIntrinsics aux_intrinsics;

  bool operator==(const CalibrationRecord&) const = default;

  bool CamerasCanProject() const { return main_intrinsics.CanProject() && aux_intrinsics.CanProject(); }
};

static_assert(sizeof(CalibrationRecord) == 30 * sizeof(float));
static_assert(offsetof(CalibrationRecord, translation) == 3 * sizeof(float));
static_assert(offsetof(CalibrationRecord, main_lens) == 6 * sizeof(float));
static_assert(offsetof(CalibrationRecord, aux_lens) == 14 * sizeof(float));
static_assert(offsetof(CalibrationRecord, main_intrinsics) == 22 * sizeof(float));
static_assert(offsetof(CalibrationRecord, aux_intrinsics) == 26 * sizeof(float));
static_assert(offsetof(LensTerms, packed_width) == 2 * sizeof(float));
static_assert(offsetof(LensTerms, further) == 5 * sizeof(float));

}  // namespace zeltora
