// The shift between frames, and the blend that follows it.
#include "stereo/motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "stereo/temporal_blend.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using test::TestPlane;

// A feature at (x, y) of the unshifted picture lands at (x + shift.x, y + shift.y). The waves are
// computed and not resampled, so fractional shifts are exact, and they stay within 80 of
// `brightness`, so 110 and 125 never leave the range of a byte.
void DrawWaves(Plane<uint8_t> plane, Shift shift, double brightness) {
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width; ++x) {
      const double u = x - shift.x, v = y - shift.y;
      plane.at(x, y) = std::lround(brightness + 40 * std::sin(0.26 * u + 0.08 * v) + 40 * std::cos(0.21 * v));
    }
  }
}

TEST(EstimateShift, FollowsTheNearPixelsThroughAChangeOfBrightness) {
  const TestPlane previous(120, 90), current(120, 90), depth(120, 90);
  DrawWaves(previous.view(), {}, 110);
  DrawWaves(current.view(), {-3, 3}, 125);
  // Overwrites the left 72 columns with the motion to be found. The near code covers only 60 of
  // them, which keeps near pixels 12 columns away from the other motion.
  DrawWaves(current.view().Window(0, 0, 72, 90), {2.5f, -1.25f}, 125);
  FillPlane(depth.view(), 240);
  FillPlane(depth.view().Window(0, 0, 60, 90), 80);
  Shift shift;
  Stereo_EstimateShift({}, previous.view(), current.view(), depth.view(), shift, 1);
  EXPECT_NEAR(shift.x, 2.5, 0.1);
  EXPECT_NEAR(shift.y, -1.25, 0.1);

  // A flat picture has nothing to follow, so the shift passed in must come back unchanged.
  FillPlane(previous.view(), 50);
  shift = {1, 2};
  Stereo_EstimateShift({}, previous.view(), current.view(), depth.view(), shift, 1);
  EXPECT_EQ(shift.x, 1);
  EXPECT_EQ(shift.y, 2);
}

TEST(MotionWeight, GrowsWithTheShiftBetweenBounds) {
  // The three results fit (|x| + |y|) / 8 held between 0.2 and 0.8: 0.1 is raised to 0.2, 2.8 / 8
  // gives 0.35, and 1 is lowered to 0.8.
  EXPECT_FLOAT_EQ(MotionWeight({0.4f, 0.4f}), 0.2f);
  EXPECT_FLOAT_EQ(MotionWeight({-2, 0.8f}), 0.35f);
  EXPECT_FLOAT_EQ(MotionWeight({4, -4}), 0.8f);
}

struct Frame {
  explicit Frame(uint32_t seed) {
    test::Random random(seed);
    random.Fill(map.view());
    random.Fill(guide.view());
  }
  GuidedMap view() const { return {map.view(), guide.view()}; }

  static constexpr int kWidth = 43;
  static constexpr int kHeight = 7;
  TestPlane map{kWidth, kHeight};
  TestPlane guide{3 * kWidth, kHeight};
};

// The set drops neighbours that clamping makes equal, so none is weighted twice. The ends differ:
// for size 7, centre 7 gives {6} and 8 gives nothing, while any centre far below 0 gives {0}.
std::set<int> Around(int centre, int size) {
  if (centre > size) return {};
  return {std::clamp(centre - 1, 0, size - 1), std::clamp(centre, 0, size - 1),
          std::clamp(centre + 1, 0, size - 1)};
}

double NaiveBlend(const GuidedMap& now, const GuidedMap& before, int x, int y, Shift shift) {
  double sum = 0, total = 0;
  for (const int row : Around(y - static_cast<int>(shift.y), Frame::kHeight)) {
    for (const int column : Around(x - static_cast<int>(shift.x), Frame::kWidth)) {
      // The 15 keeps the division finite for equal colours and sets how fast the weight falls: a
      // total colour difference of 15 halves it.
      double difference = 15;
      for (int c = 0; c < 3; ++c)
        difference += std::abs(now.guide.at(3 * x + c, y) - before.guide.at(3 * column + c, row));
      sum += before.map.at(column, row) / difference;
      total += 1 / difference;
    }
  }
  const int code = now.map.at(x, y);
  return total == 0 ? code : code + (sum / total - code) * (code > 180 ? 0.8 : 0.6);
}

TEST(TemporalBlend, PullsTowardLikeColouredPixelsWhereThePixelCameFrom) {
  const Frame previous(1), unblended(2);
  for (const Shift shift : {Shift{}, {1.9f, -1.9f}, {-3, 2}, {8, 0}, {-11, -4}, {-60, 0}, {1e6f, 1e6f}}) {
    // The blend works in place, so each shift starts from a fresh frame; seed 2 makes it equal to
    // `unblended`, which the naive version reads.
    const Frame current(2);
    Depth_TemporalBlend(current.view(), previous.view(), 180, {shift, 0.4f});
    for (int y = 0; y < Frame::kHeight; ++y) {
      for (int x = 0; x < Frame::kWidth; ++x) {
        const double tolerance = x >= 40 ? 0.501 : 1.2;  // exact division, or the estimate
        ASSERT_NEAR(current.map.view().at(x, y), NaiveBlend(unblended.view(), previous.view(), x, y, shift),
                    tolerance)
            << x << ", " << y << " by " << shift.x;
      }
    }
  }
}

}  // namespace
}  // namespace zeltora
