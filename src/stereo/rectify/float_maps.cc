/*
 * Joins the shared projection loop to a sink that stores plain floats, in three pairings of ray
 * and lens. Each builder prepares its rays once and then runs its pairing strip by strip, where a
 * strip writes only its own rows of the two maps.
 */
#include "stereo/rectify/float_maps.h"

#include "stereo/recalib/lanes.h"
#include "stereo/rectify/projector.h"
#include "stereo/rectify/radial_table.h"

namespace zeltora {
namespace {

struct FloatSink {
  int width() const { return maps.x.width; }

  template <Precision>
  ZELTORA_ALWAYS_INLINE void Store(int column, int row, const Positions4& positions, int count) const {
    // At the end of a row `count` may be 1 to 3, and only that many lanes belong to the image.
    StoreLanes(&maps.x.at(column, row), positions.x, count);
    StoreLanes(&maps.y.at(column, row), positions.y, count);
  }

  FloatMapPair maps;
};

// Scales a point's offset from `center` by a gain looked up by squared radius, which needs no
// square root. The table is borrowed, must not be empty and has to outlive the lens.
struct RadialLens {
  template <Precision kPrecision>
  ZELTORA_ALWAYS_INLINE Positions4 Land(const Rays4& rays) const {
    const auto [x, y] = Slopes<kPrecision, 2>(rays);
    const float32x4_t u = AddProduct(vdupq_n_f32(intrinsics.cx - center.x), x, intrinsics.fx);
    const float32x4_t v = AddProduct(vdupq_n_f32(intrinsics.cy - center.y), y, intrinsics.fy);
    // The conversion to integers truncates, so the added half makes it round. Offsets of 30 and 40
    // give 2500.5, hence 2500 before the shift; a gain of 1.02 then moves u to 30.6.
    const float32x4_t squared_radius =
        vaddq_f32(vaddq_f32(vmulq_f32(u, u), vmulq_f32(v, v)), vdupq_n_f32(0.5f));
    const int32x4_t entry = vshrq_n_s32(vcvtq_s32_f32(squared_radius), kRadialStepBits);
    int32_t entries[kProjectedLanes];
    // Rays beyond the table's reach take its last entry. No lower bound is needed, as a sum of
    // squares is not negative.
    vst1q_s32(entries, vminq_s32(entry, vdupq_n_s32(static_cast<int32_t>(table.size()) - 1)));
    const float gathered[] = {table[entries[0]], table[entries[1]], table[entries[2]], table[entries[3]]};
    const float32x4_t gain = vld1q_f32(gathered);
    return {vaddq_f32(vdupq_n_f32(center.x), vmulq_f32(u, gain)),
            vaddq_f32(vdupq_n_f32(center.y), vmulq_f32(v, gain))};
  }

  Intrinsics intrinsics;
  Point2f center;
  std::span<const float> table;
};

constexpr auto FloatMap_BuildStrip = ProjectStrip<DirectRays, PolynomialLens, FloatSink>;
constexpr auto FloatMap_BuildStripCorrected = ProjectStrip<CorrectedRays, PolynomialLens, FloatSink>;
constexpr auto FloatMap_BuildStripRadial = ProjectStrip<DirectRays, RadialLens, FloatSink>;

}  // namespace

bool BuildFloatMaps(const CameraModel& camera, const FloatMapPair& maps) {
  if (!maps) return false;
  const DirectRays rays = {camera.PixelToRay()};
  ForEachStrip(maps.x.height, [&](Strip strip) {
    FloatMap_BuildStrip(rays, PolynomialLens(camera), camera.source_size, {maps}, strip);
  });
  return true;
}

void BuildCorrectedFloatMaps(const Mat3& correction, const CameraModel& camera, const FloatMapPair& maps) {
  // The rays hold two inverses: the first takes a corrected pixel back to the uncorrected image,
  // the second takes that to a ray. Both maps must exist, which Rectifier_BuildEstimateMaps checks
  // beforehand.
  const CorrectedRays rays(correction, camera);
  ForEachStrip(maps.x.height, [&](Strip strip) {
    FloatMap_BuildStripCorrected(rays, PolynomialLens(camera), camera.source_size, {maps}, strip);
  });
}

void BuildRadialFloatMaps(const CameraModel& camera, const Mat3F& pixel_to_ray, std::span<const float> table,
                          Point2f center, const FloatMapPair& maps) {
  // Of the camera, only the intrinsics and the source size are read here. Rotation, projection and
  // any correction must already be in `pixel_to_ray`.
  const RadialLens lens = {camera.intrinsics, center, table};
  ForEachStrip(maps.x.height, [&](Strip strip) {
    FloatMap_BuildStripRadial({pixel_to_ray}, lens, camera.source_size, {maps}, strip);
  });
}

}  // namespace zeltora
