/*
 * Converts a stereo calibration between the pixels of the calibrated images, those of the frames
 * cut from them and those of a working size. Flat float arrays become records through
 * CamRec_FromValues, which the cropping and rescaling functions also use to copy a record while
 * blanking its tail. Image sizes travel inside the tangential terms, so they must be read before
 * they are subtracted. CamRec_WholeImageCrop builds a crop that CamRec_ApplyCrop can take.
 */
#include "stereo/recalib/camera_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/numeric.h"
#include "calibration/rotation.h"
#include "stereo/recalib/rotation.h"

namespace zeltora {
namespace {

constexpr int kSizeFactor = 100;
constexpr double kRadiansPerDegree = 0.017453292483333334;
constexpr double kNegligibleCorrection = 1e-6;
constexpr double kOffAxisTolerance = 0.05;

// The width or the height that a calibration's tangential term carries.
int32_t CarriedSize(float term) { return SaturateCast<int32_t>(term / kSizeFactor + 0.5); }
float SizeTerm(int64_t size) { return static_cast<float>(kSizeFactor * size); }

void AddSize(CameraTerms& camera, int64_t width, int64_t height) {
  camera.tangential[0] += SizeTerm(width);
  camera.tangential[1] += SizeTerm(height);
}

void CropCamera(CameraTerms& camera, uint32_t crop_width, uint32_t crop_height, float scale,
                bool move_center) {
  // Both sizes are read first because the next step takes them out of the terms, leaving the
  // lens's own coefficients.
  const int64_t width = CarriedSize(camera.tangential[0]);
  const int64_t height = CarriedSize(camera.tangential[1]);
  AddSize(camera, -width, -height);
  if (move_center) {
    // The subtraction is signed and 64 bits wide, so a crop larger than the image moves the centre
    // outward instead of wrapping. Cropping 4000 columns to 3000 cuts 500 on the left: cx = 2010
    // becomes 1510, then 755 at a scale of 0.5.
    const int64_t half_cut_x = (width - crop_width) / 2;  // whole pixels, toward zero
    const int64_t half_cut_y = (height - crop_height) / 2;
    camera.intrinsics.cx -= static_cast<float>(half_cut_x);
    camera.intrinsics.cy -= static_cast<float>(half_cut_y);
  }
  camera.intrinsics = camera.intrinsics.Scaled({scale, scale});
}

// The rotation becomes that of the record's angles plus the corrections.
void CorrectAngles(CameraRecord& record, const Vec3F& corrections) {
  Vec3 radians;
  for (int i = 0; i < 3; ++i) radians[i] = (record.angles[i] + corrections[i]) * kRadiansPerDegree;
  record.rotation = Rotation_MatrixToVector(Mat3_Cast<float>(EulerXyzMatrix(radians)));
  // Reading the angles back from the stored single-precision vector keeps both forms describing
  // the same turn. Here m[6] is the sine of the y angle, and m[3] has its cosine as a factor.
  const Mat3F m = Rotation_VectorToMatrix(record.rotation);
  const float about_y = std::asin(m[6]);
  record.angles = {ToDegrees(-std::atan(m[7] / m[8])), ToDegrees(about_y),
                   ToDegrees(-std::asin(m[3] / std::cos(about_y)))};
}

void PutOnAxis(Vec3F& translation) {
  const auto negligible = [](float component) { return std::abs(component) <= kOffAxisTolerance; };
  auto& [x, y, z] = translation;
  // A translation with a real z component is left alone. Otherwise x is tested before y, so (0.01,
  // -12, 0.02) becomes (0, -12, 0).
  if (!negligible(z)) return;
  if (negligible(x)) {
    x = z = 0;
  } else if (negligible(y)) {
    y = z = 0;
  }
}

}  // namespace

CameraRecord CamRec_FromValues(const float* values, uint32_t count) {
  // Short input relies on the zero fill: 32 values leave the odd radial terms at zero. Values past
  // kCalibrationCount are ignored.
  std::array<float, kCalibrationCount> padded{};
  std::memcpy(padded.data(), values, std::min(count, kCalibrationCount) * sizeof(float));
  return std::bit_cast<CameraRecord>(padded);
}

void CamRec_Split81(const float* values, RectifierCalibration* second, RectifierCalibration* first) {
  if (!values || !second || !first) return;
  *first = CamRec_FromValues(values + 1, kCalibrationCount);
  *second = CamRec_FromValues(values + 1 + kCalibrationCount, kShortCalibrationCount);
  // The pose starts at values[71], after 1 + 38 + 32 entries, and replaces the one that the short
  // calibration brought along.
  const float* pose = values + 1 + kCalibrationCount + kShortCalibrationCount;
  std::copy_n(pose, 3, second->rotation.begin());
  std::copy_n(pose + 3, 3, second->translation.begin());
}

RectifierCrop CamRec_WholeImageCrop(const RectifierCalibration& calibration, int main_width, int aux_width) {
  RectifierCrop crop;
  crop.main_width = CarriedSize(calibration.main.tangential[0]);
  crop.main_height = CarriedSize(calibration.main.tangential[1]);
  crop.aux_width = CarriedSize(calibration.aux.tangential[0]);
  crop.aux_height = CarriedSize(calibration.aux.tangential[1]);
  // The carried widths are divisors, so the calibration must carry sizes. The one scale per camera
  // serves both axes.
  crop.main_scale = static_cast<float>(main_width) / static_cast<float>(crop.main_width);
  crop.aux_scale = static_cast<float>(aux_width) / static_cast<float>(crop.aux_width);
  return crop;
}

CameraRecord CamRec_ApplyCrop(const RectifierCalibration& calibration, const RectifierCrop& crop,
                              uint32_t count, bool clean_translation) {
  CameraRecord record = CamRec_FromValues(calibration.values(), count);
  // Asked before CropCamera strips the sizes. The main camera answers for both; without a carried
  // width the centres are scaled but not shifted.
  const bool carries_sizes = CarriedSize(record.main.tangential[0]) != 0;
  CropCamera(record.main, crop.main_width, crop.main_height, crop.main_scale, carries_sizes);
  CropCamera(record.aux, crop.aux_width, crop.aux_height, crop.aux_scale, carries_sizes);
  if (std::ranges::any_of(crop.angle_corrections,
                          [](float angle) { return std::abs(angle) > kNegligibleCorrection; })) {
    CorrectAngles(record, crop.angle_corrections);
  }
  if (clean_translation) {
    PutOnAxis(record.translation);
  } else {
    AddSize(record.main, crop.main_width, crop.main_height);
    AddSize(record.aux, crop.aux_width, crop.aux_height);
  }
  return record;
}

CameraRecord CamRec_Rescale(const CameraRecord& record, uint32_t count, WorkingScale scale) {
  CameraRecord scaled = CamRec_FromValues(record.values(), count);
  scaled.main.intrinsics = scaled.aux.intrinsics = record.main.intrinsics.Scaled(scale);
  scaled.main.tangential =
      scaled.aux.tangential = {record.main.tangential[0] * scale.x, record.main.tangential[1] * scale.y};
  scaled.rotation = scaled.angles = {};
  // Taken from `record`, because the rotation in `scaled` has just been cleared.
  scaled.translation = Mat3_MulVec(AuxRectifyingRotation(record), record.translation);
  return scaled;
}

RectifierCalibration CamRec_MakeRectifiedPair(const CameraRecord& record, int width, int height,
                                              WorkingScale scale) {
  CameraTerms camera = {record.main.intrinsics.Scaled(scale)};
  AddSize(camera, width, height);
  return {.main = camera, .aux = camera, .translation = record.translation};
}

}  // namespace zeltora
