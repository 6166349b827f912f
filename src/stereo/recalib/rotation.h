// Rotations in single precision, and 3-D points seen through a camera.
#pragma once

#include <span>
#include <vector>

#include "stereo/recalib/camera_record.h"
#include "stereo/recalib/mat3.h"
#include "stereo/recalib/matrix.h"
#include "stereo/recalib/point.h"

namespace zeltora {

inline float ToDegrees(double radians) { return static_cast<float>(radians * 57.29577963326574); }

// Row i of the 3 x 9 `jacobian` gets the derivative of the matrix by component i of the vector.
Mat3F Rotation_VectorToMatrix(const Vec3F& rotation, MatF32* jacobian = nullptr);

// The vector of the rotation nearest to `matrix`. Row i of the 3 x 9 `jacobian` gets the derivatives of
// component i by the entries of the matrix; zeros at a half turn.
Vec3F Rotation_MatrixToVector(const Mat3F& matrix, MatF32* jacobian = nullptr);

// Turns the auxiliary camera parallel to the main one.
inline Mat3F AuxRectifyingRotation(const CameraRecord& record) {
  return Rotation_VectorToMatrix(Vec3F_Negate(record.rotation));
}

struct Pose {
  Vec3F rotation{};
  Vec3F translation{};
};

// Appends R p + t for every point.
void Points_Transform(std::span<const Vec3F> points, const Pose& pose, std::vector<Vec3F>* transformed);

// Where the points appear, once transformed. The tangential terms of `camera` carry no image size.
PointList Points_Project(std::span<const Vec3F> points, const Pose& pose, const CameraTerms& camera,
                         float skew);

}  // namespace zeltora
