/*
 * Converts rotations between vectors and matrices, with derivatives on request, and carries 3-D
 * points into an image. Both derivatives are built from the same three generators, and column
 * `entry` of a jacobian stands for row entry / 3 and column entry % 3 of the matrix.
 * Points_Project moves the points with Points_Transform, then divides by depth, distorts and
 * applies the intrinsics.
 */
#include "stereo/recalib/rotation.h"

#include <cmath>

namespace zeltora {
namespace {

// The rate at which the identity turns about axis i.
Mat3F Generator(int i) {
  Vec3F axis{};
  axis[i] = 1;
  return CrossProductMatrix(axis);
}

// Differentiates c I + (1 - c) u u' + s [u], where u is the unit axis and [u] its cross product
// matrix. Component i changes the angle at the rate u[i] and also tilts the axis.
void DifferentiateMatrix(const Vec3F& rotation, MatF32& jacobian) {
  const float angle = VectorLength(rotation);
  // The rates below divide by the angle. Towards zero they tend to 0 and 1, which leaves just the
  // generator.
  if (angle < kSmallestRotation) {
    for (int i = 0; i < 3; ++i) std::ranges::copy(Generator(i), jacobian.row(i).begin());
    return;
  }
  const Vec3F u = Vec3F_Normalize(rotation);
  const Mat3F cross = CrossProductMatrix(u);
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const float versine_rate = (1 - c) / angle;
  const float sine_rate = s / angle;
  for (int i = 0; i < 3; ++i) {
    for (int entry = 0; entry < 9; ++entry) {
      const int row = entry / 3;
      const int col = entry % 3;
      // The terms with versine_rate and sine_rate take out the part of the change that lies along
      // the axis. For a quarter turn about z, i = 2 and entry 0 give -1, the slope of the cosine
      // there.
      const float by_angle =
          -s * (row == col) + (s - 2 * versine_rate) * u[row] * u[col] + (c - sine_rate) * cross[entry];
      const float by_axis =
          versine_rate * ((row == i) * u[col] + u[row] * (col == i)) + sine_rate * Generator(i)[entry];
      jacobian(i, entry) = by_angle * u[i] + by_axis;
    }
  }
}

// The vector is skew * angle / (2 sine); the sine and the angle depend on the trace alone.
void DifferentiateVector(const NearestRotation<float>& nearest, MatF32& jacobian) {
  // Without a usable axis the sine is not divided by: angle / (2 sine) tends to 1/2 near the
  // identity, and the half turn gets zeros.
  float by_skew = nearest.cosine > 0 ? 0.5f : 0.0f;
  float by_trace = 0;
  if (nearest.SkewGivesAxis()) {
    const float v = 1 / (2 * nearest.sine);
    by_skew = nearest.angle * v;
    // The derivative of angle / (2 sine) by the trace, which is 1 + 2 cosine. A quarter turn gives
    // by_skew = 0.785 and by_trace = -0.25.
    by_trace = (by_skew * nearest.cosine / nearest.sine - v) * v;
  }
  for (int i = 0; i < 3; ++i) {
    for (int entry = 0; entry < 9; ++entry) {
      jacobian(i, entry) =
          by_skew * Generator(i)[entry] + by_trace * nearest.skew[i] * Mat3F_Identity()[entry];
    }
  }
}

}  // namespace

Mat3F Rotation_VectorToMatrix(const Vec3F& rotation, MatF32* jacobian) {
  if (jacobian) DifferentiateMatrix(rotation, *jacobian);
  return Calib_RotationVectorToMatrix(rotation);
}

Vec3F Rotation_MatrixToVector(const Mat3F& matrix, MatF32* jacobian) {
  const NearestRotation<float> nearest(matrix);
  if (jacobian) DifferentiateVector(nearest, *jacobian);
  return nearest.ToVector();
}

void Points_Transform(std::span<const Vec3F> points, const Pose& pose, std::vector<Vec3F>* transformed) {
  const Mat3F rotation = Rotation_VectorToMatrix(pose.rotation);
  const Vec3F& t = pose.translation;
  for (const Vec3F& point : points) {
    const auto [x, y, z] = Mat3_MulVec(rotation, point);
    transformed->push_back({x + t[0], y + t[1], z + t[2]});
  }
}

PointList Points_Project(std::span<const Vec3F> points, const Pose& pose, const CameraTerms& camera,
                         float skew) {
  std::vector<Vec3F> transformed;
  Points_Transform(points, pose, &transformed);
  const auto [k1, k2, k3] = camera.radial;
  const auto [p1, p2] = camera.tangential;
  const auto [fx, fy, cx, cy] = camera.intrinsics;
  PointList projected;
  for (const Vec3F& point : transformed) {
    // The depth must not be zero; its sign is not tested.
    const float x = point[0] * (1 / point[2]);
    const float y = point[1] * (1 / point[2]);
    const float r2 = x * x + y * y;
    const float radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const float xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const float yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    // The skew is a fraction of fx and acts on the distorted y. With k1 = 0.1 as the sole
    // distortion, no skew, fx = 1000 and cx = 640, the point x = 0.5, y = 0 lands at 640 + 1000 *
    // 0.5125 = 1152.5.
    projected.push_back({cx + fx * (xd + skew * yd), cy + fy * yd});
  }
  return projected;
}

}  // namespace zeltora
