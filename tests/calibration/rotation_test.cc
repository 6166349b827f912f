/*
 * Checks the rotation conversions and the singular value decomposition by their mathematical
 * properties. Rotations are compared with a small quaternion type that reaches the same result by
 * another route. Decompositions are multiplied out again and compared with the input, for many
 * small random matrices.
 */
#include "calibration/rotation.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "support/random.h"

namespace zeltora {
namespace {

using testing::DoubleNear;
using testing::Pointwise;
using Vector = Vector3<double>;

constexpr double kPi = std::numbers::pi;

// The formulas for turning and inverting hold for quaternions of length one, which is what Of
// returns.
struct Quaternion {
  double w, x, y, z;

  // The vector's direction is the axis and its length the angle in radians. It must not be zero,
  // as the angle is a divisor.
  static Quaternion Of(const Vector& r) {
    const double angle = std::hypot(r[0], r[1], r[2]);
    const double k = std::sin(angle / 2) / angle;
    return {std::cos(angle / 2), r[0] * k, r[1] * k, r[2] * k};
  }
  // In a product the right-hand rotation is applied first, so the order of the factors matters.
  Quaternion operator*(const Quaternion& q) const {
    return {w * q.w - x * q.x - y * q.y - z * q.z, w * q.x + x * q.w + y * q.z - z * q.y,
            w * q.y - x * q.z + y * q.w + z * q.x, w * q.z + x * q.y - y * q.x + z * q.w};
  }
  Quaternion Inverse() const { return {w, -x, -y, -z}; }
  Vector ToVector() const {
    const double sine = std::hypot(x, y, z);
    // atan2 uses sine and cosine together and so stays accurate at small angles. A quaternion
    // without rotation would divide by zero here.
    const double k = 2 * std::atan2(sine, w) / sine;
    return {x * k, y * k, z * k};
  }
};

TEST(Rotation, AnglesAgreeWithQuaternions) {
  test::Random random;
  for (int i = 0; i < 100; ++i) {
    const Vector degrees = {random.Float(-80, 80), random.Float(-80, 80), random.Float(-80, 80)};
    const auto turn = [&](int axis, int angle) {
      Vector r = {};
      // The constant must match the one in the conversion. With kPi, a turn of 80 degrees would
      // differ by about 1.5e-9, far more than the tolerance of 1e-11.
      r[axis] = degrees[angle] / 180 * 3.141592657;
      return Quaternion::Of(r);
    };
    EXPECT_THAT(Calib_EulerXyzToRotationVector(degrees),
                Pointwise(DoubleNear(1e-11), (turn(0, 0) * turn(1, 1) * turn(2, 2)).Inverse().ToVector()));
    EXPECT_THAT(Calib_EulerZyxToRotationVector(degrees),
                Pointwise(DoubleNear(1e-11), (turn(2, 0) * turn(1, 1) * turn(0, 2)).ToVector()));
  }
  // Tested on its own, because Quaternion::Of cannot take a zero vector.
  EXPECT_EQ(Calib_EulerXyzToRotationVector({0, 0, 0}), (Vector{0, 0, 0}));
}

TEST(Rotation, MatrixTurnsLikeTheQuaternionAndComesBackAtAnyScale) {
  const Vector rotation = {0.3, -1.1, 0.7};
  const Quaternion q = Quaternion::Of(rotation);
  const Quaternion turned = q * Quaternion{0, 0, 1, 0} * q.Inverse();
  Matrix3<double> matrix = Calib_RotationVectorToMatrix(rotation);
  // Turning the unit vector along y gives the middle column of the matrix, which is stored row by
  // row at 1, 4 and 7.
  EXPECT_THAT((Vector{matrix[1], matrix[4], matrix[7]}),
              Pointwise(DoubleNear(1e-14), Vector{turned.x, turned.y, turned.z}));
  // Doubling every element must not change the vector that comes back.
  for (double& element : matrix) element *= 2;
  EXPECT_THAT(Calib_RotationMatrixToVector(matrix), Pointwise(DoubleNear(1e-13), rotation));
  // An angle this small gives exactly the identity.
  EXPECT_EQ(Calib_RotationVectorToMatrix(Vector{1e-16, 0, 0}), Calib_Mat3Identity<double>());
}

TEST(Rotation, HalfTurnsKeepTheirAxis) {
  EXPECT_THAT(Calib_RotationMatrixToVector<double>({1, 0, 0, 0, -1, 0, 0, 0, -1}),
              Pointwise(DoubleNear(1e-7), Vector{kPi, 0, 0}));
  for (const Vector& axis : {Vector{0, 0.6, -0.8}, {0, 0.6, 0.8}, {0.8, -0.36, 0.48}, {0.36, 0.48, -0.8}}) {
    const auto matrix = Calib_RotationVectorToMatrix(Vector{axis[0] * kPi, axis[1] * kPi, axis[2] * kPi});
    // At half a turn, an axis and its opposite describe the same rotation. The matrices are
    // compared because either vector would be a right answer.
    EXPECT_THAT(Calib_RotationVectorToMatrix(Calib_RotationMatrixToVector(matrix)),
                Pointwise(DoubleNear(1e-6), matrix));
  }
}

template <class T>
void ExpectDecomposes(const std::vector<T>& a, int m, int n) {
  const double tolerance = 300 * std::numeric_limits<T>::epsilon();
  // u starts as a copy of a because the decomposition works in place; a is still needed for the
  // comparison.
  std::vector<T> u = a, w(n), v(n * n), work(n);
  ASSERT_TRUE(DecomposeSingularValues(u.data(), m, n, w.data(), v.data(), work.data()));
  EXPECT_TRUE(std::ranges::is_sorted(w, std::greater()) && w.back() >= 0);
  const auto sum = [](int count, auto term) {
    double total = 0;
    for (int k = 0; k < count; ++k) total += term(k);
    return total;
  };
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      // Rebuilds a as u * diag(w) * v transposed, with u of m by n and v of n by n, both row by
      // row.
      EXPECT_NEAR(sum(n, [&](int k) { return u[i * n + k] * w[k] * v[j * n + k]; }), a[i * n + j], tolerance);
      // The products of u and of v with their own transposes are n by n, so the extra rows of a
      // tall matrix have nothing to check here.
      if (i >= n) continue;
      EXPECT_NEAR(sum(m, [&](int k) { return u[k * n + i] * u[k * n + j]; }), i == j, tolerance);
      EXPECT_NEAR(sum(n, [&](int k) { return v[k * n + i] * v[k * n + j]; }), i == j, tolerance);
    }
  }
}

TEST(Svd, FactorsAreOrthonormalAndRebuildTheMatrix) {
  test::Random random;
  for (int i = 0; i < 500; ++i) {
    const int n = random.Int(1, 5);
    // Rows are at least as many as columns, since wide matrices are refused.
    const int m = n + random.Int(0, 2);
    const int range = i % 2 ? 1 : 4;  // matrices of -1, 0 and 1 are often singular
    ExpectDecomposes(random.Ints<double>(m * n, -range, range), m, n);
    ExpectDecomposes(random.Ints<float>(m * n, -range, range), m, n);
  }
}

TEST(Svd, RefusesWideMatricesAndEndsOnNan) {
  std::vector<double> a(9, std::nan("")), w(3), v(9), work(3);
  EXPECT_EQ(Calib_Svd(a.data(), 2, 3, w.data(), v.data(), work.data()), 0);
  // NaN cannot converge by comparison, so this checks that the iteration still comes to an end.
  EXPECT_EQ(Calib_Svd(a.data(), 3, 3, w.data(), v.data(), work.data()), 1);
  // An empty matrix succeeds, even with null pointers.
  EXPECT_EQ(Calib_Svd(nullptr, 0, 0, nullptr, nullptr, nullptr), 1);
}

}  // namespace
}  // namespace zeltora
