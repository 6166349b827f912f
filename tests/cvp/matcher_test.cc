/*
 * Checks the disparity unit on scenes whose true depth is known. A textured rectangle is drawn in
 * the left image and copied into the right one, shifted left by its disparity. Both are then
 * measured, and the map is judged by the share of a window that holds one exact value. In the map
 * a disparity d reads d + 1, and 0 stands for no measurement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "support/disparity_unit.h"
#include "support/motorcycle.h"

namespace zeltora {
namespace {

using test::DisparityUnit;
using test::Samples;
using test::TestPlane;

struct Pair {
  Pair(int width, int height) : left(width, height), right(width, height) {
    test::Random random;
    random.Fill(left.view());
    random.Fill(right.view());
  }

  // Gives a rectangle of the left image a texture of its own, in front of all that was placed before.
  void Place(int x, int y, int columns, int rows, int disparity) {
    const Plane<uint8_t> surface = left.view().Window(x, y, columns, rows);
    test::Random(disparity + 2).Fill(surface);
    // Columns that would land left of the right image are dropped. With x = 0 and disparity 5,
    // hidden is 5 and the copy starts at column 0; with x = 100 and disparity 30 nothing is hidden
    // and it starts at column 70.
    const int hidden = std::max(disparity - x, 0);
    CopyPlane<uint8_t>(surface.Window(hidden, 0, columns - hidden, rows),
                       right.view().Window(x + hidden - disparity, y, columns - hidden, rows));
  }

  TestPlane Measure(DisparityUnit& unit) const { return unit.Measure(left.view(), right.view()); }

  TestPlane left;
  TestPlane right;
};

double Share(const TestPlane& map, int x, int y, int columns, int rows, int value) {
  const auto count = std::ranges::count(Samples(map.view().Window(x, y, columns, rows)), value);
  return static_cast<double>(count) / (columns * rows);
}

TEST(Matcher, MeasuresAPhotographedScene) {
  DisparityUnit unit(test::kMotorcycleWidth, test::kMotorcycleHeight);
  const TestPlane map =
      unit.Measure(test::MotorcycleLeft(kGray).plane(0), test::MotorcycleRight(kGray).plane(0));
  EXPECT_GT(test::ShareOfGoodDisparities(map.view()), 0.9);
}

TEST(Matcher, FindsEveryDisparityWhateverTheGain) {
  DisparityUnit unit(131, 21);
  for (const int disparity : {0, 1, 15, 16, 31, 32, 47, 48, 62, 63}) {
    Pair pair(131, 21);
    pair.Place(0, 0, 131, 21, disparity);
    for (uint8_t& value : std::span(pair.right.view().data, 131 * 21)) value = value / 2 + 20;
    const TestPlane map = pair.Measure(unit);
    // The window keeps 4 columns away from the unseen strip and from the right edge: for disparity
    // 63 it spans columns 67 to 126.
    EXPECT_EQ(Share(map, disparity + 4, 0, 123 - disparity, 21, disparity + 1), 1) << disparity;
    // At disparity 0 the strip has no columns, and Share would divide 0 by 0.
    if (disparity > 0) {
      EXPECT_GT(Share(map, 0, 0, disparity, 21, 0), 0.9) << disparity;
    }
    EXPECT_EQ(Share(map, 131, 0, 509, 384, 0), 1);
    EXPECT_EQ(Share(map, 0, 21, 640, 363, 0), 1);
  }
}

TEST(Matcher, DoesNotGuessWhatTheRightCameraCannotSee) {
  Pair pair(200, 100);
  pair.Place(0, 0, 200, 100, 5);
  pair.Place(100, 20, 60, 60, 30);
  DisparityUnit unit(200, 100);
  const TestPlane map = pair.Measure(unit);
  EXPECT_EQ(Share(map, 104, 24, 52, 52, 31), 1);
  EXPECT_EQ(Share(map, 10, 0, 60, 100, 6), 1);
  // The front rectangle covers columns 70 to 129 of the right image. The background's left columns
  // 75 to 99 would lie there at disparity 5, so they have no match.
  EXPECT_GT(Share(map, 78, 24, 19, 52, 0), 0.95);
}

TEST(Matcher, BridgesSmallFlawsButNotLargeBlankAreas) {
  Pair pair(240, 160);
  pair.Place(0, 0, 240, 160, 8);
  test::Random(99).Fill(pair.left.view().Window(30, 70, 6, 6));
  FillPlane(pair.left.view().Window(90, 20, 130, 120), 77);
  FillPlane(pair.right.view().Window(82, 20, 130, 120), 77);
  DisparityUnit unit(240, 160);
  const TestPlane map = pair.Measure(unit);
  EXPECT_EQ(Share(map, 20, 60, 30, 30, 0), 0);
  // This window lies 35 pixels inside the blank area on each side, out of reach of its textured
  // border.
  EXPECT_EQ(Share(map, 125, 55, 60, 50, 0), 1);
}

TEST(Matcher, FindsNothingInFlatOrUnrelatedImages) {
  DisparityUnit unit(160, 90);
  Pair pair(160, 90);
  EXPECT_GT(Share(pair.Measure(unit), 0, 0, 160, 90, 0), 0.9);
  for (const uint8_t level : {128, 0}) {
    FillPlane(pair.left.view(), level);
    FillPlane(pair.right.view(), level);
    EXPECT_EQ(Share(pair.Measure(unit), 0, 0, 640, 384, 0), 1);
  }
}

TEST(Matcher, KeepsNothingFromEarlierPicturesOfAnySize) {
  Pair pair(90, 40);
  pair.Place(0, 0, 90, 40, 11);
  DisparityUnit unit(640, 384);
  const TestPlane first = pair.Measure(unit);
  for (const auto& [width, height] : {std::pair{1, 1}, {640, 3}, {2, 384}, {107, 55}}) {
    Pair(width, height).Measure(unit);
    EXPECT_EQ(Samples(pair.Measure(unit).view()), Samples(first.view())) << width;
  }
}

}  // namespace
}  // namespace zeltora
