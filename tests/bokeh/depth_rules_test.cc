/*
 * Checks the arithmetic that turns a depth map into blur amounts, on inputs small enough to work
 * out by hand. The first tests measure depths: the focus depth around a point or in a rectangle,
 * and the range without its outliers. The next ones build a blur table over the distance from the
 * focus and pass it to BuildDepthTables, which turns it into a radius and a sharpness for each
 * depth. The last two cover the offset map and how steady the focus is between frames.
 */
#include "bokeh/blur_tables.h"
#include "bokeh/depth_measures.h"
#include "bokeh/kernel_fixture.h"
#include "bokeh/render_pass.h"

namespace zeltora::bokeh {
namespace {

constexpr BlurSettings kSettings = {.full_blur_ratio = 0.15f, .no_blur_ratio = 0.2f, .kernel_param = 16};

// The depth at (x, y) is 10 y + x.
TestPlane Numbered() {
  TestPlane map(10, 10, 3);
  for (int i = 0; i < 100; ++i) map.view().at(i % 10, i / 10) = static_cast<uint8_t>(i);
  return map;
}

TEST(FocusDepth, IsTheMedianOfTheWindowInsideTheMap) {
  const TestPlane map = Numbered();
  // The point scales to (4.4, 5.6) and rounds to column 4, row 6, hence 64. The expected values
  // here fit a window that reaches two samples each way, with each end clamped into the map: at
  // {0, 0} it covers 0 to 2 on both axes, and its median is 11.
  EXPECT_EQ(Bokeh_FocusMedian(map.view(), {100, 50}, {44, 28}), 64);
  EXPECT_EQ(Bokeh_FocusMedian(map.view(), {100, 50}, {0, 0}), 11);
  EXPECT_EQ(Bokeh_FocusMedian(map.view(), {10, 10}, {9, 9}), 88);
  EXPECT_EQ(Bokeh_FocusMedian(map.view(), {100, 50}, {99, 49}), 94);  // of 88, 89, 98, 99
  EXPECT_EQ(Bokeh_FocusMedianScaled(map.view(), {44, 28}, 10), 34);
  // Row 90 is far below the map, so the window shrinks to the last row, 92 to 96.
  EXPECT_EQ(Bokeh_FocusMedianScaled(map.view(), {44, 900}, 10), 94);
}

TEST(FocusDepth, OfARectangleIsItsNearest) {
  const TestPlane map = Numbered();
  const auto nearest = [&](FocusRect rect) { return Bokeh_AutoFocusDepth(map.view(), {100, 100}, rect); };
  EXPECT_EQ(nearest({30, 50, 500, 500}), 53);
  // A rectangle without area still finds a depth: 42 is the sample one up and one left of 53.
  // Inverted rectangles and those outside the frame give 255, the farthest depth.
  EXPECT_EQ(nearest({30, 50, 30, 50}), 42);
  EXPECT_EQ(nearest({0, 0, 0, 0}), 0);
  EXPECT_EQ(nearest({30, 50, 60, 20}), 255);
  EXPECT_EQ(nearest({200, 0, 300, 50}), 255);
}

TEST(DepthPercentiles, DisregardTheOutliersAtEachEnd) {
  const TestPlane map(200, 20);  // 1000 samples
  const auto range = [&](int outliers) {
    FillPlane(map.view(), 100);
    // Every second column of every second row is sampled, so 2 n columns of an even row hold n
    // samples. The argument 5 lets five of 1000 samples go at each end, and a sixth one moves the
    // limit.
    FillPlane(map.view().Window(0, 0, 2 * outliers, 1), 0);
    FillPlane(map.view().Window(0, 2, 2 * outliers, 1), 255);
    FillPlane(map.view().Rows(1, 1), 7);  // not sampled
    const DepthRange found = Bokeh_DepthPercentiles(map.view(), 5);
    return std::pair{found.low, found.high};
  };
  EXPECT_EQ(range(5), std::pair(100, 100));
  EXPECT_EQ(range(6), std::pair(0, 255));
  const DepthRange none = Bokeh_DepthPercentiles(map.view().Window(0, 0, 1, 1), 5);
  // With nothing to measure, low ends up above high.
  EXPECT_EQ(std::pair(none.low, none.high), std::pair(255, 0));
}

TEST(BlurTable, RisesToTheRadiusOfTheLevelForEverySpread) {
  for (const auto& [level, radius] :
       {std::pair{1, 1}, {8, 1}, {30, 6}, {35, 7}, {74, 15}, {102, 20}, {INT32_MAX, 20}}) {
    for (int spread = 1; spread < 256; ++spread) {
      const ByteTable table = Bokeh_BuildBlurTable(level, spread, kSettings);
      ASSERT_TRUE(std::ranges::is_sorted(table));
      // The table is 0 up to a fifth of the spread and reaches its full radius 15 % before the
      // end. For a spread of 40 the ramp runs from 8 to 34.
      ASSERT_EQ(table[spread / 5], 0);
      ASSERT_EQ(table[spread - int(0.15f * spread)], radius) << level << " " << spread;
      ASSERT_EQ(table.back(), radius);
      ASSERT_EQ(BuildDepthTables(table, {.far = spread}, kSettings).sharpness[0], 255)
          << level << " " << spread;
    }
  }
}

TEST(DepthTables, FadeSharpnessAndScaleTheNearSide) {
  const ByteTable blur = Bokeh_BuildBlurTable(30, 40, kSettings);
  const DepthSpread spread = {.focus = 100, .near = 40, .far = 40};
  const DepthTables tables = BuildDepthTables(blur, spread, kSettings);
  EXPECT_EQ(tables.sharpness[106], 255);
  EXPECT_EQ(tables.sharpness[109], 127);
  EXPECT_EQ(tables.sharpness[112], 0);
  EXPECT_EQ(tables.radius[100], 0);
  EXPECT_EQ(tables.radius[122], 3);
  // Offsets on the near side are halved and stop at 30 here: a depth of 60 is 40 in front and
  // reads entry 20, while a depth of 0 is 100 in front and reads entry 30, not 50.
  EXPECT_EQ(tables.radius[60], blur[20]);
  EXPECT_EQ(tables.radius[0], blur[30]);

  EXPECT_EQ(BuildDepthTables(blur, spread, {.spread_gain = INT32_MAX, .kernel_param = INT32_MAX}).radius[0],
            6);
  EXPECT_EQ(BuildDepthTables(blur, spread, {.kernel_param = INT32_MIN}).radius[0], 0);
}

TEST(DepthTables, WithoutARampBlurNothing) {
  // The ramp would start at 20 and end at 40 - 20 = 20, so it has no width.
  const BlurSettings halves = {.full_blur_ratio = 0.5f, .no_blur_ratio = 0.5f};
  const DepthTables tables = BuildDepthTables(Bokeh_BuildBlurTable(30, 40, halves), {.far = 40}, halves);
  EXPECT_EQ(tables.radius, ByteTable{});
  EXPECT_GT(tables.sharpness[22], 0);
  EXPECT_EQ(tables.sharpness[23], 0);
}

TEST(LevelBlurTable, RampsToAShareSetByTheLevel) {
  const ByteTable table = Bokeh_BuildLevelBlurTable(25, 25, 40, kSettings);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[8], 8);
  // Entry 21 is halfway between 8 and 34, so it holds half of 255.
  EXPECT_EQ(table[21], 127);
  EXPECT_EQ(table[34], 255);
  EXPECT_EQ(Bokeh_BuildLevelBlurTable(5, 25, 40, kSettings).back(), 102);
  EXPECT_EQ(Bokeh_BuildLevelBlurTable(25, 25, INT32_MAX, kSettings).back(), 127);
}

TEST(BlurMap, LimitsTheNearSideAndStretchesAShortFarSide) {
  const auto offset = [](uint8_t depth, DepthSpread spread) {
    uint8_t out = 0;
    Bokeh_BlurMap({}, {&depth, 1, 1, 1}, {&out, 1, 1, 1}, spread, kSettings);
    return out;
  };
  EXPECT_EQ(offset(60, {100, 20, 40}), 20);
  EXPECT_EQ(offset(0, {100, 20, 40}), 30);
  EXPECT_EQ(offset(140, {100, 20, 40}), 40);
  // The far side, 20, is shorter than the near side, 30, so an offset of 20 is stretched by 30 /
  // 20.
  EXPECT_EQ(offset(120, {100, 30, 20}), 30);
  EXPECT_EQ(offset(255, {100, 90, 0}), 255);
}

TEST(Steadiness, FallsWithAJumpInPlaceOrInDepth) {
  const auto after = [](Focus now) { return Steadiness({{500, 400}, 90}, now, {2000, 1000}, 100); };
  // A move of (15, 20) is 25 pixels long and, with a depth step of 10, still counts as fully
  // steady. Larger jumps lower the result, down to 0.2 here.
  EXPECT_FLOAT_EQ(after({{515, 420}, 100}), 1);
  EXPECT_FLOAT_EQ(after({{500, 400}, 70}), 0.6f);
  EXPECT_FLOAT_EQ(after({{500, 400}, 200}), 0.2f);
  EXPECT_FLOAT_EQ(after({{650, 400}, 90}), 0.2f);
}

}  // namespace
}  // namespace zeltora::bokeh
