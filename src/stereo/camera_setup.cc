/*
 * Fills the rectifier's calibration either from a stored record or, without one, from the image
 * sizes alone.
 */
#include "stereo/camera_setup.h"

namespace zeltora {
namespace {

// The values are placed by position, so their order matters. The lens's `further` terms are not
// taken here; they go to the odd radial fields of the whole calibration.
CameraTerms TermsOf(const CameraIntrinsics& intrinsics, const LensTerms& lens) {
  return {.intrinsics = {intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy},
          .radial = {lens.term1, lens.term2, lens.term3},
          .tangential = {lens.packed_width, lens.packed_height}};
}

// A focal length of half the width gives a horizontal view of 90 degrees. The tangential terms
// carry 100 times the image size: 640 x 480 gives a centre of (320, 240) and terms of 64000 and
// 48000.
CameraTerms IdealTerms(ImageSize size) {
  const int half_width = size.width / 2;  // whole pixels
  const int half_height = size.height / 2;
  const auto centre_x = static_cast<float>(half_width);
  const auto centre_y = static_cast<float>(half_height);
  return {.intrinsics = {centre_x, centre_y, centre_x, centre_y},
          .tangential = {100 * static_cast<float>(size.width), 100 * static_cast<float>(size.height)}};
}

}  // namespace

RectifierCalibration ToRectifierCalibration(const CalibrationRecord& record) {
  return {.main = TermsOf(record.main_intrinsics, record.main_lens),
          .aux = TermsOf(record.aux_intrinsics, record.aux_lens),
          .rotation = record.rotation,
          .translation = record.translation,
          .unit = 1,
          .main_odd_radial = record.main_lens.further,
          .aux_odd_radial = record.aux_lens.further};
}

RectifierCalibration DefaultRectifierCalibration(ImageSize main, ImageSize aux) {
  return {.main = IdealTerms(main), .aux = IdealTerms(aux), .translation = {10, 0, 0}, .unit = 1};
}

}  // namespace zeltora
