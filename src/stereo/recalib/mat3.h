// Row-major 3 x 3 matrices and 3-vectors, as values, in either precision.
#pragma once

#include <cmath>

#include "calibration/rodrigues.h"

namespace zeltora {

using Mat3 = Matrix3<double>;
using Mat3F = Matrix3<float>;
using Vec3 = Vector3<double>;
using Vec3F = Vector3<float>;

constexpr Mat3 Mat3_Identity() { return Calib_Mat3Identity<double>(); }
constexpr Mat3F Mat3F_Identity() { return Calib_Mat3Identity<float>(); }

template <class T>
constexpr Matrix3<T> Mat3_Transpose(const Matrix3<T>& m) {
  return Calib_Mat3Transpose(m);
}

// The product of two or more matrices, formed from the left.
template <class T, class... Factors>
constexpr Matrix3<T> Mat3_Mul(Matrix3<T> product, const Factors&... factors) {
  ((product = Calib_Mat3Mul(product, factors)), ...);
  return product;
}

template <class T>
constexpr Vector3<T> Mat3_MulVec(const Matrix3<T>& m, const Vector3<T>& x) {
  return {m[0] * x[0] + m[1] * x[1] + m[2] * x[2], m[3] * x[0] + m[4] * x[1] + m[5] * x[2],
          m[6] * x[0] + m[7] * x[1] + m[8] * x[2]};
}

template <class T>
constexpr Matrix3<T> Mat3_Scale(Matrix3<T> m, T factor) {
  for (T& entry : m) entry *= factor;
  return m;
}

template <class To, class From>
constexpr Matrix3<To> Mat3_Cast(const Matrix3<From>& m) {
  Matrix3<To> converted{};
  for (int i = 0; i < 9; ++i) converted[i] = static_cast<To>(m[i]);
  return converted;
}

// The identity unless the determinant exceeds 2^-52: a reflection counts as singular.
Mat3 Mat3_Invert(const Mat3& m);

// The identity unless the determinant's magnitude exceeds 2^-52.
Mat3F Mat3F_Invert(const Mat3F& m);

// Complains on standard output of a null pointer.
void MatCopy(const Mat3* source, Mat3* destination);

// The matrix of a camera with the members fx, fy, cx and cy.
template <class Camera>
constexpr auto CameraMatrix(const Camera& camera) {
  return Matrix3<decltype(camera.fx)>{camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1};
}

template <class T>
constexpr T Vec3_Dot(const Vector3<T>& a, const Vector3<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

constexpr Vec3F Vec3F_Cross(const Vec3F& a, const Vec3F& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

constexpr Vec3F Vec3F_ScaleAdd(const Vec3F& a, float factor, float offset) {
  return {a[0] * factor + offset, a[1] * factor + offset, a[2] * factor + offset};
}

constexpr Vec3F Vec3F_Negate(const Vec3F& a) { return {-a[0], -a[1], -a[2]}; }

inline Vec3F Vec3F_Normalize(const Vec3F& a) {
  const float length = VectorLength(a);
  return {a[0] / length, a[1] / length, a[2] / length};
}

}  // namespace zeltora
