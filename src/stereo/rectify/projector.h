// The loop behind every map and table. Four output pixels at a time become rays, pass a lens, and land at
// source positions, which a sink stores in its own form.
//
// Whole groups of four use the processor's estimates of reciprocals and roots. The columns after the last
// group are computed exactly.
#pragma once

#include "base/neon.h"
#include "stereo/rectify/camera_model.h"
#include "stereo/rectify/strips.h"

namespace zeltora {

inline constexpr int kProjectedLanes = 4;

enum class Precision { kEstimated, kExact };

struct Positions4 {
  float32x4_t x;
  float32x4_t y;
};

struct Rays4 {
  float32x4_t x;
  float32x4_t y;
  float32x4_t z;
};

// sum + a b, rounded twice.
ZELTORA_ALWAYS_INLINE float32x4_t AddProduct(float32x4_t sum, float32x4_t a, float b) {
  return vaddq_f32(sum, vmulq_n_f32(a, b));
}

// x / z and y / z.
template <Precision kPrecision, int kNewtonSteps>
ZELTORA_ALWAYS_INLINE Positions4 Slopes(const Rays4& rays) {
  if constexpr (kPrecision == Precision::kExact)
    return {vdivq_f32(rays.x, rays.z), vdivq_f32(rays.y, rays.z)};
  float32x4_t reciprocal = vrecpeq_f32(rays.z);
  for (int i = 0; i < kNewtonSteps; ++i) reciprocal = vmulq_f32(reciprocal, vrecpsq_f32(rays.z, reciprocal));
  return {vmulq_f32(rays.x, reciprocal), vmulq_f32(rays.y, reciprocal)};
}

class PolynomialLens {
 public:
  explicit PolynomialLens(const CameraModel& camera)
      : intrinsics_(camera.intrinsics),
        terms_(camera.distortion),
        has_odd_terms_(terms_.odd != Distortion().odd) {}

  template <Precision kPrecision>
  ZELTORA_ALWAYS_INLINE Positions4 Land(const Rays4& rays) const {
    const auto [x, y] = Slopes<kPrecision, 1>(rays);
    const float32x4_t xx = vmulq_f32(x, x);
    const float32x4_t yy = vmulq_f32(y, y);
    const float32x4_t xy = vmulq_f32(x, y);
    const float32x4_t r2 = vaddq_f32(xx, yy);
    float32x4_t gain = vaddq_f32(vdupq_n_f32(1), vmulq_f32(r2, Quadratic(terms_.even, r2)));
    if (has_odd_terms_) gain = vaddq_f32(gain, vmulq_f32(Radius<kPrecision>(r2), Quadratic(terms_.odd, r2)));
    const auto [p1, p2] = terms_.tangential;
    const float32x4_t xd = AddProduct(AddProduct(vmulq_f32(x, gain), xy, 2 * p1), AddProduct(r2, xx, 2), p2);
    const float32x4_t yd = AddProduct(AddProduct(vmulq_f32(y, gain), AddProduct(r2, yy, 2), p1), xy, 2 * p2);
    return {AddProduct(vdupq_n_f32(intrinsics_.cx), xd, intrinsics_.fx),
            AddProduct(vdupq_n_f32(intrinsics_.cy), yd, intrinsics_.fy)};
  }

 private:
  static ZELTORA_ALWAYS_INLINE float32x4_t Quadratic(const std::array<float, 3>& k, float32x4_t x) {
    return vaddq_f32(vdupq_n_f32(k[0]), vmulq_f32(x, AddProduct(vdupq_n_f32(k[1]), x, k[2])));
  }

  template <Precision kPrecision>
  static ZELTORA_ALWAYS_INLINE float32x4_t Radius(float32x4_t r2) {
    if constexpr (kPrecision == Precision::kExact) return vsqrtq_f32(r2);
    const float32x4_t tiny = vdupq_n_f32(1e-6f);
    const float32x4_t estimate = vrsqrteq_f32(r2);
    const float32x4_t refined = vmulq_f32(estimate, vrsqrtsq_f32(vmulq_f32(r2, estimate), estimate));
    return vbslq_f32(vcltq_f32(r2, tiny), tiny, vmulq_f32(r2, refined));
  }

  Intrinsics intrinsics_;
  Distortion terms_;
  bool has_odd_terms_;
};

// The ways from a homogeneous pixel to a ray. `first` is advanced along the row, `Finish` does the rest.
struct DirectRays {
  Mat3F first;

  Rays4 Finish(const Rays4& rays) const { return rays; }
};

struct CorrectedRays {
  CorrectedRays(const Mat3& correction, const CameraModel& camera)
      : first(UndoCorrection(correction)), second(camera.PixelToRay()) {}

  ZELTORA_ALWAYS_INLINE Rays4 Finish(const Rays4& p) const {
    const auto row = [&](int i) ZELTORA_INLINE_LAMBDA {
      return AddProduct(AddProduct(vmulq_n_f32(p.x, second[3 * i]), p.y, second[3 * i + 1]), p.z,
                        second[3 * i + 2]);
    };
    return {row(0), row(1), row(2)};
  }

  Mat3F first;
  Mat3F second;
};

// NaN becomes the lower bound.
ZELTORA_ALWAYS_INLINE float32x4_t ClampToMargins(float32x4_t position, int side) {
  const float32x4_t lowest = vdupq_n_f32(kNearMargin);
  const float32x4_t highest = vdupq_n_f32(static_cast<float>(side - kFarMargin));
  position = vbslq_f32(vcgtq_f32(position, highest), highest, position);
  return vbslq_f32(vcgeq_f32(position, lowest), position, lowest);
}

// matrix (column + lane, row, 1).
inline Rays4 TransformPixels(const Mat3F& matrix, int column, int row) {
  static constexpr float kLaneNumbers[kProjectedLanes] = {0, 1, 2, 3};
  const float32x4_t columns = vaddq_f32(vld1q_f32(kLaneNumbers), vdupq_n_f32(static_cast<float>(column)));
  const auto component = [&](int i) {
    return AddProduct(vdupq_n_f32(matrix[3 * i + 1] * row + matrix[3 * i + 2]), columns, matrix[3 * i]);
  };
  return {component(0), component(1), component(2)};
}

// A sink has width() and Store<Precision>(column, row, positions, how many of them). The parts come by
// value, which tells the compiler that no store changes them.
template <class Rays, class Lens, class Sink>
void ProjectStrip(const Rays rays, const Lens lens, const ImageSize source, const Sink sink,
                  const Strip strip) {
  const auto project = [&]<Precision kPrecision>(const Rays4& pixels, int column, int row,
                                                 int count) ZELTORA_INLINE_LAMBDA {
    const Positions4 landed = lens.template Land<kPrecision>(rays.Finish(pixels));
    sink.template Store<kPrecision>(
        column, row, {ClampToMargins(landed.x, source.width), ClampToMargins(landed.y, source.height)},
        count);
  };
  const int width = sink.width();
  const Rays4 step = {vdupq_n_f32(kProjectedLanes * rays.first[0]),
                      vdupq_n_f32(kProjectedLanes * rays.first[3]),
                      vdupq_n_f32(kProjectedLanes * rays.first[6])};
  for (int row = strip.first; row < strip.end; ++row) {
    Rays4 pixels = TransformPixels(rays.first, 0, row);
    int column = 0;
    for (; column + kProjectedLanes <= width; column += kProjectedLanes) {
      project.template operator()<Precision::kEstimated>(pixels, column, row, kProjectedLanes);
      pixels = {vaddq_f32(pixels.x, step.x), vaddq_f32(pixels.y, step.y), vaddq_f32(pixels.z, step.z)};
    }
    if (column < width)
      project.template operator()<Precision::kExact>(TransformPixels(rays.first, column, row), column, row,
                                                     width - column);
  }
}

}  // namespace zeltora
