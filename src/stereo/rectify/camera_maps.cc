/*
 * Turns the calibration record into a description of one camera, and that description into remap
 * tables or float maps. DescribeCamera comes first, and AtWorkingSize rescales its result for
 * frames of the working size. The float map builders branch on `profile`: a measured lens goes
 * through a radial table that lives for one call, and without one the polynomial in `model`
 * applies. Corrected maps put a homography behind the rectification and can feed a warp directly.
 */
#include "stereo/rectify/camera_maps.h"

#include <cmath>

#include "stereo/recalib/rotation.h"
#include "stereo/rectify/radial_table.h"
#include "stereo/rectify/remap.h"

namespace zeltora {
namespace {

// How far the polynomial moves a ray of slope `t`, in percent.
float DistortionPercent(const Distortion& terms, float t) {
  // These are the radial terms of PolynomialLens's gain, less its 1 and without the tangential
  // part. With even terms {0.1, 0, 0}, no odd ones and t = 0.5, the result is 100 * 0.25 * 0.1 =
  // 2.5.
  const float t2 = t * t;
  const auto quadratic = [t2](const std::array<float, 3>& k) { return k[0] + t2 * (k[1] + t2 * k[2]); };
  return 100 * (t2 * quadratic(terms.even) + t * quadratic(terms.odd));
}

// The polynomial's profile, which meets the measured one halfway at one point and follows it beyond.
LensProfile BlendedProfile(const RectifiedCamera& camera, const LensProfile& measured) {
  const Intrinsics& intrinsics = camera.model.intrinsics;
  const float radius = FarthestCornerDistance(camera.model.source_size, {intrinsics.cx, intrinsics.cy});
  const int meeting = camera.side == CameraSide::kMain ? 9 : 8;
  LensProfile profile = measured;
  profile[0] = 0;
  for (int k = 1; k <= meeting; ++k) {
    // Entry k belongs to the fraction k / kProfileSegments of the farthest corner's distance;
    // dividing by fx turns that radius in pixels into the slope that the polynomial takes.
    const float slope = radius * (static_cast<float>(k) / kProfileSegments) / intrinsics.fx;
    const float percent = DistortionPercent(camera.model.distortion, slope);
    // Averaging at the meeting point splits the step between the two curves: 2 percent against a
    // measured 3 gives 2.5. Entries past it stay as measured.
    profile[k] = k == meeting ? (percent + profile[k]) / 2 : percent;
  }
  return profile;
}

bool BuildMeasuredLensMaps(const RectifiedCamera& camera, const LensProfile& measured,
                           const Mat3F& pixel_to_ray, const FloatMapPair& maps) {
  const auto [fx, fy, cx, cy] = camera.model.intrinsics;
  const int32_t extent = RadialTable_Extent(pixel_to_ray, {maps.x.width, maps.x.height},
                                            Point2f{cx, cy} - camera.center, fx, fy);
  HostBuffer<float> table;
  // The lens indexes the table by squared radius shifted by kRadialStepBits, so the extra entry
  // gives the extent itself a place. A failure here leaves the maps untouched.
  if (!table.Allocate((extent >> kRadialStepBits) + 1)) return false;
  RadialTable_Build(camera.profile_for_rim_only ? BlendedProfile(camera, measured) : measured, table.span(),
                    camera.center);
  BuildRadialFloatMaps(camera.model, pixel_to_ray, table.span(), camera.center, maps);
  return true;
}

bool BuildCorrectedMaps(const RectifiedCamera& camera, const Mat3& correction, const FloatMapPair& maps) {
  const CameraModel& model = camera.model;
  if (camera.profile) {
    // One inverse of the whole product undoes the correction, the projection and the rotation
    // together, because the radial builder takes a single matrix. CorrectedRays reaches the same
    // rays in two steps.
    return BuildMeasuredLensMaps(
        camera, *camera.profile,
        Mat3F_Invert(Mat3_Mul(Mat3_Cast<float>(correction), model.projection, model.rotation)), maps);
  }
  BuildCorrectedFloatMaps(correction, model, maps);
  return true;
}

}  // namespace

RectifiedCamera DescribeCamera(const CameraRecord& record, CameraSide side, ImageSize frame,
                               WorkingScale scale, const RectifierLens* lens, uint64_t map_flags) {
  const bool is_main = side == CameraSide::kMain;
  const CameraTerms& terms = is_main ? record.main : record.aux;
  RectifiedCamera camera = {.side = side, .profile_for_rim_only = map_flags == 0};
  // The intrinsics stay those of the full frame, where positions land. The projection takes the
  // main camera's scaled intrinsics for either side, so both rectified images share one camera
  // matrix.
  camera.model = {
      .intrinsics = terms.intrinsics,
      .distortion = {terms.radial, is_main ? record.main_odd_radial : record.aux_odd_radial,
                     terms.tangential},
      .rotation = is_main ? Mat3F_Identity() : AuxRectifyingRotation(record),
      .projection = CameraMatrix(record.main.intrinsics.Scaled(scale)),
      .source_size = frame,
  };
  camera.center = {terms.intrinsics.cx, terms.intrinsics.cy};
  if (lens) {
    camera.profile = lens->profile;
    // The lens's centre counts only if both coordinates are positive. Otherwise the principal
    // point stays the centre, while the profile is still used.
    if (lens->center_x > 0 && lens->center_y > 0) camera.center = {lens->center_x, lens->center_y};
  }
  return camera;
}

RectifiedCamera AtWorkingSize(RectifiedCamera camera, ImageSize size, WorkingScale scale) {
  // The projection is left alone because DescribeCamera has already scaled it. The centre must
  // follow the intrinsics, since the radial lens works with their difference: a scale of 0.5 takes
  // a centre x of 1000 to 500.
  camera.model.intrinsics = camera.model.intrinsics.Scaled(scale);
  camera.model.source_size = size;
  camera.center = {camera.center.x * scale.x, camera.center.y * scale.y};
  return camera;
}

void Rectifier_BuildMaps(const RectifiedCamera& camera, const RemapTableSet& tables) {
  const int width = camera.model.source_size.width;
  // Only the model goes in, so a measured profile has no effect on these tables.
  BuildRemapMaps(camera.model, {kGray, width, width}, tables);
}

bool Rectifier_BuildFloatMaps(const RectifiedCamera& camera, const FloatMapPair& maps) {
  if (camera.profile) return BuildMeasuredLensMaps(camera, *camera.profile, camera.model.PixelToRay(), maps);
  return BuildFloatMaps(camera.model, maps);
}

bool Rectifier_BuildEstimateMaps(const RectifiedCamera& camera, const Mat3& correction,
                                 const PlanarImage& frame, ImageSize size, RemapMode mode,
                                 EstimateTarget target) {
  if (!target.image && !target.maps) return true;
  const FloatMapOut lent = target.maps ? *target.maps : FloatMapOut{};
  const MatF32 x = MatF32_Wrap({}, size.height, size.width, lent.x);
  const MatF32 y = MatF32_Wrap({}, size.height, size.width, lent.y);
  const FloatMapPair maps = {x.plane(), y.plane()};
  if (!maps || !BuildCorrectedMaps(camera, correction, maps)) return false;
  // The size is filled in after the build, so a failure leaves the caller's struct as it was.
  if (target.maps) *target.maps = {lent.x, lent.y, size.width, size.height};
  RemapFloatStrips(frame, maps, target.image, mode);
  return true;
}

}  // namespace zeltora
