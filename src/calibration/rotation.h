// Rotations given as three angles a, b, c, as calibration layouts hold them.
#pragma once

#include "calibration/rodrigues.h"

namespace zeltora {

// The transpose of Rx(a) Ry(b) Rz(c).
Matrix3<double> EulerXyzMatrix(const Vector3<double>& radians);

// The rotation vector of EulerXyzMatrix.
Vector3<double> Calib_EulerXyzToRotationVector(const Vector3<double>& degrees);

// The rotation vector of Rz(a) Ry(b) Rx(c).
Vector3<double> Calib_EulerZyxToRotationVector(const Vector3<double>& degrees);

// DecomposeSingularValues in double precision: 1 when done, 0 when m < n.
inline int Calib_Svd(double* a, int m, int n, double* w, double* v, double* work) {
  return DecomposeSingularValues(a, m, n, w, v, work);
}

}  // namespace zeltora
