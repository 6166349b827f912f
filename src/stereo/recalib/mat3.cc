/*
 * Inverts 3 x 3 matrices through the adjugate, and copies them. Both inverses share one template;
 * a refused matrix yields the identity with no other sign to the caller.
 */
#include "stereo/recalib/mat3.h"

#include <cstdio>

namespace zeltora {
namespace {

constexpr double kSmallestDeterminant = 0x1p-52;

template <class T>
Matrix3<T> InverseOrIdentity(const Matrix3<T>& m, bool accept_reflection) {
  Matrix3<T> adjugate = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  // Expands along the first row, reusing the adjugate's first column: diag(2, 4, 5) gives 2 * 20 =
  // 40.
  const T determinant = m[0] * adjugate[0] + m[1] * adjugate[3] + m[2] * adjugate[6];
  // A NaN determinant fails too. For diag(1, 1, -1) it is -1: the double version returns the
  // identity, the float version the matrix itself.
  const bool regular = (accept_reflection ? std::abs(determinant) : determinant) > kSmallestDeterminant;
  if (!regular) return Calib_Mat3Identity<T>();
  for (T& entry : adjugate) entry /= determinant;
  return adjugate;
}

}  // namespace

Mat3 Mat3_Invert(const Mat3& m) { return InverseOrIdentity(m, /*accept_reflection=*/false); }

Mat3F Mat3F_Invert(const Mat3F& m) { return InverseOrIdentity(m, /*accept_reflection=*/true); }

void MatCopy(const Mat3* source, Mat3* destination) {
  if (source && destination) {
    *destination = *source;
  } else {
    std::puts("MatCopy error!");
  }
}

}  // namespace zeltora
