// Between rotation vectors (axis times angle, radians) and rotation matrices, in single or double precision.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "calibration/svd.h"

namespace zeltora {

template <class T>
using Vector3 = std::array<T, 3>;
template <class T>
using Matrix3 = std::array<T, 9>;  // row-major

// A rotation vector shorter than this is no rotation.
inline constexpr double kSmallestRotation = 0x1p-52;

template <class T>
constexpr Matrix3<T> Calib_Mat3Identity() {
  return {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

template <class T>
constexpr Matrix3<T> Calib_Mat3Transpose(const Matrix3<T>& m) {
  return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

template <class T>
constexpr Matrix3<T> Calib_Mat3Mul(const Matrix3<T>& a, const Matrix3<T>& b) {
  Matrix3<T> product{};
  for (int i = 0; i < 9; ++i) {
    for (int k = 0; k < 3; ++k) product[i] += a[i - i % 3 + k] * b[3 * k + i % 3];
  }
  return product;
}

template <class T>
T VectorLength(const Vector3<T>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The matrix K with K x = axis cross x.
template <class T>
constexpr Matrix3<T> CrossProductMatrix(const Vector3<T>& axis) {
  return {0, -axis[2], axis[1], axis[2], 0, -axis[0], -axis[1], axis[0], 0};
}

template <class T>
Matrix3<T> Calib_RotationVectorToMatrix(const Vector3<T>& rotation) {
  Matrix3<T> matrix = Calib_Mat3Identity<T>();
  const T angle = VectorLength(rotation);
  if (angle < kSmallestRotation) return matrix;
  const Vector3<T> axis = {rotation[0] / angle, rotation[1] / angle, rotation[2] / angle};
  const Matrix3<T> cross = CrossProductMatrix(axis);
  const T c = std::cos(angle);
  const T s = std::sin(angle);
  for (int i = 0; i < 9; ++i)
    matrix[i] = c * matrix[i] + (1 - c) * (axis[i / 3] * axis[i % 3]) + s * cross[i];
  return matrix;
}

// The orthogonal matrix nearest to a given one, and what its rotation vector is made from.
template <class T>
struct NearestRotation {
  explicit NearestRotation(Matrix3<T> u) {
    Vector3<T> singular_values;
    Vector3<T> work;
    Matrix3<T> v;
    DecomposeSingularValues(u.data(), 3, 3, singular_values.data(), v.data(), work.data());
    matrix = Calib_Mat3Mul(u, Calib_Mat3Transpose(v));
    skew = {matrix[7] - matrix[5], matrix[2] - matrix[6], matrix[3] - matrix[1]};
    sine = VectorLength(skew) / 2;
    cosine = std::clamp<T>((matrix[0] + matrix[4] + matrix[8] - 1) / 2, -1, 1);
    angle = std::acos(cosine);
  }

  // Near no turn and near a half turn `skew` is too short to tell the axis.
  bool SkewGivesAxis() const { return sine >= 1e-5; }

  Vector3<T> ToVector() const {
    if (SkewGivesAxis()) return Scaled(skew, angle / (2 * sine));
    if (cosine > 0) return {};
    const Vector3<T> axis = HalfTurnAxis();
    return Scaled(axis, angle / VectorLength(axis));
  }

  Matrix3<T> matrix;
  Vector3<T> skew;  // the axis times twice the sine
  T sine;
  T cosine;
  T angle;

 private:
  static Vector3<T> Scaled(const Vector3<T>& v, T factor) {
    return {v[0] * factor, v[1] * factor, v[2] * factor};
  }

  // A half turn is 2 k k' - I: the diagonal gives the magnitudes of k, the other elements its signs.
  Vector3<T> HalfTurnAxis() const {
    const auto magnitude = [](T diagonal) { return std::sqrt(std::max<T>((diagonal + 1) / 2, 0)); };
    const T x = magnitude(matrix[0]);
    const T y = matrix[1] < 0 ? -magnitude(matrix[4]) : magnitude(matrix[4]);
    const T z = matrix[2] < 0 ? -magnitude(matrix[8]) : magnitude(matrix[8]);
    const bool x_too_small_for_signs = x < std::abs(y) && x < std::abs(z);
    return {x, y, x_too_small_for_signs && (matrix[5] > 0) != (y * z > 0) ? -z : z};
  }
};

// The matrix need be neither normalised nor exactly orthogonal.
template <class T>
Vector3<T> Calib_RotationMatrixToVector(const Matrix3<T>& matrix) {
  return NearestRotation<T>(matrix).ToVector();
}

}  // namespace zeltora
