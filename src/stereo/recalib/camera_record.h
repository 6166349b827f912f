// What is known of the two cameras: their intrinsics, their lenses and the pose between them.
//
// A point moves from the main camera's coordinates into the auxiliary camera's by X_aux = R X_main + t,
// with t in millimetres. An auxiliary camera to the right of the main one thus has a negative t.x.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zeltora {

// Working size over main frame size.
struct WorkingScale {
  float x = 1;
  float y = 1;
};

// A smaller component of the translation counts as none.
inline constexpr double kNegligibleBaseline = 1e-5;

// In pixels.
struct Intrinsics {
  float fx = 0;
  float fy = 0;
  float cx = 0;
  float cy = 0;

  Intrinsics Scaled(WorkingScale scale) const {
    return {fx * scale.x, fy * scale.y, cx * scale.x, cy * scale.y};
  }
};

struct CameraTerms {
  Intrinsics intrinsics;
  float reserved = 0;
  std::array<float, 3> radial{};  // of r^2, r^4, r^6
  // In a calibration, 100 times the width and the height of the calibrated image are added to these two.
  std::array<float, 2> tangential{};
};

inline constexpr uint32_t kShortCalibrationCount = 32;  // without the odd radial terms
inline constexpr uint32_t kCalibrationCount = 38;
inline constexpr uint32_t kDoubleCalibrationCount = 81;  // see CamRec_Split81

struct CameraRecord {
  CameraTerms main;
  CameraTerms aux;
  std::array<float, 3> rotation{};  // axis times angle, in radians
  std::array<float, 3> angles{};    // the same about x, y and z in degrees, where known
  std::array<float, 3> translation{};
  std::array<float, 2> reserved{};
  float unit = 0;                          // 1 in a calibration; nothing reads it
  std::array<float, 3> main_odd_radial{};  // of r, r^3, r^5
  std::array<float, 3> aux_odd_radial{};

  // The record as its kCalibrationCount values.
  const float* values() const { return reinterpret_cast<const float*>(this); }

  bool HasHorizontalBaseline() const { return std::abs(translation[0]) > std::abs(translation[1]); }
};

static_assert(sizeof(CameraRecord) == kCalibrationCount * sizeof(float));
static_assert(offsetof(CameraRecord, aux) == 10 * sizeof(float) &&
              offsetof(CameraRecord, rotation) == 20 * sizeof(float) &&
              offsetof(CameraRecord, translation) == 26 * sizeof(float) &&
              offsetof(CameraRecord, main_odd_radial) == kShortCalibrationCount * sizeof(float));

// A record in pixels of the calibrated images, whose sizes it carries.
using RectifierCalibration = CameraRecord;

// How the frames derive from the calibrated images: a centred crop of each, then a scale.
struct RectifierCrop {
  uint32_t main_width = 0;
  uint32_t main_height = 0;
  uint32_t aux_width = 0;
  uint32_t aux_height = 0;
  float main_scale = 1;
  float aux_scale = 1;
  std::array<float, 3> angle_corrections{};  // in degrees
};

// The record of `count` values that start at `values`; those it lacks are zero.
CameraRecord CamRec_FromValues(const float* values, uint32_t count);

// Takes apart kDoubleCalibrationCount values: an unused one, a full calibration, a short calibration, and
// the rotation and translation of the latter. Does nothing if a pointer is null.
void CamRec_Split81(const float* values, RectifierCalibration* second, RectifierCalibration* first);

// The crop that keeps all of each calibrated image and scales it to the given frame width.
RectifierCrop CamRec_WholeImageCrop(const RectifierCalibration& calibration, int main_width, int aux_width);

// The record in pixels of the frames. With `clean_translation` a baseline that lies within 0.05 of an image
// axis is put on it; without, the record carries the crop sizes as a calibration would.
CameraRecord CamRec_ApplyCrop(const RectifierCalibration& calibration, const RectifierCrop& crop,
                              uint32_t count, bool clean_translation);

// The record at the working size, with the auxiliary camera turned parallel to the main one and given its
// intrinsics.
CameraRecord CamRec_Rescale(const CameraRecord& record, uint32_t count, WorkingScale scale);

// The calibration of an ideal pair that would take the rectified images.
RectifierCalibration CamRec_MakeRectifiedPair(const CameraRecord& record, int width, int height,
                                              WorkingScale scale);

}  // namespace zeltora
