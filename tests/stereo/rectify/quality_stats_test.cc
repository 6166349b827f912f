#include "stereo/rectify/quality_stats.h"

#include <gmock/gmock.h>

#include <cmath>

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

  RectQualityStats errors = {.top_tenth_mean = 7};
  RectQualityStats disparities;
};

TEST(QualityStats, SummarisesAllButTheWorstMatch) {
  const Measured stats(
      {-20, 0, 0},
      {{5, {3, 0.25}}, {5, {3, -0.75}}, {95, {4, 2}}, {95, {-4, 1}}, {35, {5, 9}}, {100, {9, 9}}});
  EXPECT_THAT(stats.errors.all, FieldsAre(1, FloatEq(std::sqrt(1.625f / 4)), 2, 2.75));
  EXPECT_THAT(stats.errors.all_shares, ElementsAre(75, 25));
  EXPECT_THAT(stats.errors.rings[0], FieldsAre(0.5, 0.25, 0.75, 1));
  EXPECT_THAT(stats.errors.rings[3], FieldsAre(0, 0, 0, 0));
  EXPECT_THAT(stats.errors.ring_shares[9], ElementsAre(100, 50));
  EXPECT_EQ(std::pair(stats.disparities.mode, stats.disparities.mode_share), std::pair(3, 40.0f));
  EXPECT_THAT(stats.disparities.rings[9], FieldsAre(1, 0, 1, 2));
}

TEST(QualityStats, TopTenthOfAVerticalBaseline) {
  std::vector<std::pair<float, Point2f>> offsets;
  for (int i = 0; i <= 20; ++i) offsets.push_back({1, {static_cast<float>(i), 6}});
  const Measured stats({0, 20, 0}, offsets);
  EXPECT_EQ(std::pair(stats.errors.top_tenth_mean, stats.errors.top_tenth_deviation), std::pair(18.5f, 0.5f));
  EXPECT_EQ(stats.disparities.mode, 6);
}

TEST(QualityStats, TooFewMatches) {
  const Measured one({-20, 0, 0}, {{5, {3, 1}}});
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

}  // namespace
}  // namespace zeltora
