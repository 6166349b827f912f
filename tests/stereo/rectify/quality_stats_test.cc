/*
 * Checks the error and disparity figures computed from matched points, and the view that a
 * calibration turns onto an axis. Measured builds point pairs around the principal point (80, 60),
 * runs the calculation once and keeps both results for the tests to read. The expected figures are
 * worked out by hand, save for the random cameras: there NaiveTurnedView repeats the turn and has
 * to agree exactly.
 */
#include "stereo/rectify/quality_stats.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdint>

#include "stereo/recalib/rotation.h"

namespace zeltora {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::FloatEq;
using testing::IsNan;

// Its rings are 10 pixels wide.
constexpr ImageSize kSize = {160, 120};
CameraRecord Record(Vec3F translation) {
  return {.main = {{400, 400, 160, 120}}, .translation = translation};
}

struct Measured {
  // Each pair is a main point's distance from the principal point, and its offset from its partner.
  Measured(Vec3F translation, const std::vector<std::pair<float, Point2f>>& offsets) {
    PointPairs pairs;
    for (const auto& [distance, offset] : offsets) {
      pairs.main.push_back({80 + distance, 60});
      pairs.aux.push_back(pairs.main.back() - offset);
    }
    Rectifier_QualityStats(Record(translation), kSize, {0.5f, 0.5f}, pairs, {}, &errors, &disparities);
  }

  // The 7 is in place before the constructor's body runs, so a test can tell a figure left alone
  // from one set to 0.
  RectQualityStats errors = {.top_tenth_mean = 7};
  RectQualityStats disparities;
};

TEST(QualityStats, SummarisesAllButTheWorstMatch) {
  const Measured stats(
      {-20, 0, 0},
      {{5, {3, 0.25}}, {5, {3, -0.75}}, {95, {4, 2}}, {95, {-4, 1}}, {35, {5, 9}}, {100, {9, 9}}});
  // The counted errors are the y offsets 0.25, -0.75, 2 and 1. Mean and deviation use their sizes,
  // (0.25 + 0.75 + 2 + 1) / 4 = 1, while the last field is the signed span, 2 - (-0.75) = 2.75.
  EXPECT_THAT(stats.errors.all, FieldsAre(1, FloatEq(std::sqrt(1.625f / 4)), 2, 2.75));
  // Three of the four errors exceed the first limit and just the 2 exceeds the second; an error of
  // exactly 1 does not count there.
  EXPECT_THAT(stats.errors.all_shares, ElementsAre(75, 25));
  EXPECT_THAT(stats.errors.rings[0], FieldsAre(0.5, 0.25, 0.75, 1));
  EXPECT_THAT(stats.errors.rings[3], FieldsAre(0, 0, 0, 0));
  EXPECT_THAT(stats.errors.ring_shares[9], ElementsAre(100, 50));
  EXPECT_EQ(std::pair(stats.disparities.mode, stats.disparities.mode_share), std::pair(3, 40.0f));
  // The disparities 4 and -4 both lie 1 beyond the mode in size, but with opposite signs, which
  // gives the span of 2.
  EXPECT_THAT(stats.disparities.rings[9], FieldsAre(1, 0, 1, 2));
}

TEST(QualityStats, TopTenthOfAVerticalBaseline) {
  std::vector<std::pair<float, Point2f>> offsets;
  for (int i = 0; i <= 20; ++i) offsets.push_back({1, {static_cast<float>(i), 6}});
  const Measured stats({0, 20, 0}, offsets);
  // With the baseline along y, the x offsets are the errors. The worst, 20, is dropped; a tenth of
  // the remaining 20 matches is two, 19 and 18, with the mean 18.5.
  EXPECT_EQ(std::pair(stats.errors.top_tenth_mean, stats.errors.top_tenth_deviation), std::pair(18.5f, 0.5f));
  EXPECT_EQ(stats.disparities.mode, 6);
}

TEST(QualityStats, TooFewMatches) {
  const Measured one({-20, 0, 0}, {{5, {3, 1}}});
  // Dropping the worst match leaves none: the averages become NaN, and the extremes show what they
  // give when no value has replaced their start.
  EXPECT_THAT(one.errors.all, FieldsAre(IsNan(), IsNan(), -1e10f, -2e10f));
  EXPECT_THAT(one.errors.all_shares, testing::Each(IsNan()));
  EXPECT_EQ(one.errors.top_tenth_mean, 0);
  const Measured none({-20, 0, 0}, {});
  EXPECT_EQ(none.errors.top_tenth_mean, 7);
  EXPECT_EQ(none.disparities.mode_share, -INFINITY);
}

TEST(QualityStats, TurnsATiltedBaselineOntoAnAxis) {
  const Measured stats({-16, 12, 0}, {{5, {8, -6}}, {25, {8, -6}}, {45, {4, -3}}});
  EXPECT_NEAR(stats.errors.all.largest, 0, 1e-3);
  EXPECT_EQ(stats.disparities.mode, 10);

  // The corners land 0.8 * 159 + 0.6 * 119 columns and 0.6 * 159 + 0.8 * 119 rows apart.
  const AxisAlignedView view = Rectify_FromCalibration(Record({-16, 12, 0}), kSize, {0.5f, 0.5f});
  EXPECT_EQ(view.size, (ImageSize{200, 192}));
}

// The turned view of a tilted baseline, step by step in single precision: the turn onto the nearer axis as a
// rotation vector, made a matrix and turned back into a vector, through which the corners are projected.
AxisAlignedView NaiveTurnedView(const CameraRecord& record, ImageSize size, WorkingScale scale) {
  const float fx = record.main.intrinsics.fx * scale.x, fy = record.main.intrinsics.fy * scale.y;
  const float cx = record.main.intrinsics.cx * scale.x, cy = record.main.intrinsics.cy * scale.y;
  const auto [tx, ty, tz] = record.translation;
  // The signed axis keeps the dot product below positive, so the turn goes the short way. For
  // (-16, 12, 0) the axis is (-1, 0, 0), the normal (0, 0, 12) and the angle acos(16 / 20).
  const float sign = std::abs(tx) > std::abs(ty) ? (tx < 0 ? -1.0f : 1.0f) : (ty < 0 ? -1.0f : 1.0f);
  const Vec3F axis = std::abs(tx) > std::abs(ty) ? Vec3F{sign, 0, 0} : Vec3F{0, sign, 0};
  const Vec3F normal = {ty * axis[2] - tz * axis[1], tz * axis[0] - tx * axis[2],
                        tx * axis[1] - ty * axis[0]};
  const float normal_length =
      std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  const float angle =
      std::acos((axis[0] * tx + axis[1] * ty + axis[2] * tz) / std::sqrt(tx * tx + ty * ty + tz * tz));
  const Vec3F turn = {normal[0] / normal_length * angle, normal[1] / normal_length * angle,
                      normal[2] / normal_length * angle};
  // The detour through a matrix and back can change the last bits, which matter because the test
  // compares with !=.
  const Mat3F r = Rotation_VectorToMatrix(Rotation_MatrixToVector(Rotation_VectorToMatrix(turn)));

  float low_x = INFINITY, high_x = -INFINITY, low_y = INFINITY, high_y = -INFINITY;
  for (const float y : {0.0f, static_cast<float>(size.height - 1)}) {
    for (const float x : {0.0f, static_cast<float>(size.width - 1)}) {
      const Vec3F ray = {(x - cx) / fx, (y - cy) / fy, 1};
      const Vec3F p = {r[0] * ray[0] + r[1] * ray[1] + r[2] * ray[2],
                       r[3] * ray[0] + r[4] * ray[1] + r[5] * ray[2],
                       r[6] * ray[0] + r[7] * ray[1] + r[8] * ray[2]};
      const float u = cx + fx * (p[0] / p[2]), v = cy + fy * (p[1] / p[2]);
      low_x = std::min(low_x, u), high_x = std::max(high_x, u);
      low_y = std::min(low_y, v), high_y = std::max(high_y, v);
    }
  }
  // Truncation goes towards zero, so -3.7 becomes -3. A length of 198 is then raised to (198 + 3)
  // / 4 * 4 = 200.
  const auto whole = [](float value) { return static_cast<int>(value); };
  const auto fourfold = [](int length) { return (length + 3) / 4 * 4; };
  return {.size = {fourfold(whole(high_x) - whole(low_x)), fourfold(whole(high_y) - whole(low_y))},
          .principal_point = {cx - static_cast<float>(whole(low_x)), cy - static_cast<float>(whole(low_y))}};
}

// Baselines tilted against both axes, cameras of many focal lengths and principal points.
TEST(QualityStats, TurnedViewFollowsTheTurnAsARotationVector) {
  uint32_t state = 12345;
  const auto next = [&state](float low, float high) {
    state = state * 1664525u + 1013904223u;
    return low + (high - low) * static_cast<float>(state >> 8) / static_cast<float>(1 << 24);
  };
  int differing = 0;
  for (int i = 0; i < 20000; ++i) {
    const float fx = next(300, 1600);
    // Braces evaluate their elements from left to right, which fixes the order of the draws and
    // makes camera i the same on each run.
    const CameraRecord record = {.main = {{fx, fx * next(0.98f, 1.02f), next(280, 360), next(200, 280)}},
                                 .translation = {next(-30, 30), next(-30, 30), next(-2, 2)}};
    const ImageSize size = {2 * static_cast<int>(next(100, 400)), 2 * static_cast<int>(next(80, 300))};
    const AxisAlignedView view = Rectify_FromCalibration(record, size, {0.5f, 0.5f});
    const AxisAlignedView expected = NaiveTurnedView(record, size, {0.5f, 0.5f});
    if (view.size != expected.size || view.principal_point.x != expected.principal_point.x ||
        view.principal_point.y != expected.principal_point.y) {
      ++differing;
      ADD_FAILURE() << i << ": " << view.size.width << " x " << view.size.height << " at "
                    << view.principal_point.x << ", " << view.principal_point.y << " where "
                    << expected.size.width << " x " << expected.size.height << " at "
                    << expected.principal_point.x << ", " << expected.principal_point.y;
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace zeltora
