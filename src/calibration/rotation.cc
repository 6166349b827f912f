/*
 * Turns three stored angles in degrees into a rotation vector. The angles become radians, then a
 * product of three single-axis matrices, from which the vector is taken.
 */
#include "calibration/rotation.h"

#include <cmath>

namespace zeltora {
namespace {

// Stored angles are converted with this value, which differs from pi in the tenth digit.
constexpr double kHalfTurn = 3.141592657;

enum Axis { kX, kY, kZ };

Vector3<double> ToRadians(Vector3<double> angles) {
  for (double& angle : angles) angle = angle / 180 * kHalfTurn;
  return angles;
}

// For kZ the turn takes x towards y; the remainders keep this cyclic order for the other axes.
Matrix3<double> TurnAbout(Axis axis, double angle) {
  const int from = (axis + 1) % 3;
  const int towards = (axis + 2) % 3;
  Matrix3<double> turn = Calib_Mat3Identity<double>();
  turn[3 * from + from] = turn[3 * towards + towards] = std::cos(angle);
  turn[3 * towards + from] = std::sin(angle);
  turn[3 * from + towards] = -std::sin(angle);
  return turn;
}

Matrix3<double> ComposeTurns(const std::array<Axis, 3>& axes, const Vector3<double>& radians) {
  Matrix3<double> product = TurnAbout(axes[0], radians[0]);
  for (int i : {1, 2}) product = Calib_Mat3Mul(product, TurnAbout(axes[i], radians[i]));
  return product;
}

}  // namespace

// The transpose inverts the product: a quarter turn about z alone leads to a vector near (0, 0,
// -1.571).
Matrix3<double> EulerXyzMatrix(const Vector3<double>& radians) {
  return Calib_Mat3Transpose(ComposeTurns({kX, kY, kZ}, radians));
}

Vector3<double> Calib_EulerXyzToRotationVector(const Vector3<double>& degrees) {
  return Calib_RotationMatrixToVector(EulerXyzMatrix(ToRadians(degrees)));
}

// The first angle belongs to z and the third to x. Nothing is transposed here, so (90, 0, 0) gives
// about (0, 0, 1.571).
Vector3<double> Calib_EulerZyxToRotationVector(const Vector3<double>& degrees) {
  return Calib_RotationMatrixToVector(ComposeTurns({kZ, kY, kX}, ToRadians(degrees)));
}

}  // namespace zeltora
