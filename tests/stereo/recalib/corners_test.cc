/*
 * Checks the corner detector against a slow per-pixel reference and against images whose corners
 * are known beforehand. NaiveResponse recomputes the Harris response through Mirror, and the
 * detector's response must match it exactly, integer for integer. Dots paints isolated bright
 * pixels, and Select turns a detection into a list of points whose order matters. SortedOrder
 * reduces the pointer sort to indices, so that the order of equal values can be checked too.
 */
#include "stereo/recalib/corners.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "stereo/recalib/corner_sort.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using testing::ElementsAre;

// Reflects about the edge pixel without repeating it: for size 5, -1 gives 1 and 5 gives 3. It
// folds only once, so i may lie at most size - 1 beyond either edge pixel.
int Mirror(int i, int size) { return i < 0 ? -i : i >= size ? 2 * size - 2 - i : i; }

// Sums gradient products over the 3 by 3 block around (x, y). Block positions are mirrored before
// their gradients are taken, so a block that hangs over the edge reuses gradients from inside the
// image.
int32_t NaiveResponse(Plane<const uint8_t> image, int x, int y) {
  const auto pixel = [&](int u, int v) { return image.at(Mirror(u, image.width), Mirror(v, image.height)); };
  int sums[3] = {};
  for (int i = 0; i < 9; ++i) {
    const int u = Mirror(x + i % 3 - 1, image.width), v = Mirror(y + i / 3 - 1, image.height);
    int dx = 0, dy = 0;
    for (int k = -1; k <= 1; ++k) {
      dx += (k ? 1 : 2) * (pixel(u + 1, v + k) - pixel(u - 1, v + k));
      dy += (k ? 1 : 2) * (pixel(u + k, v + 1) - pixel(u + k, v - 1));
    }
    sums[0] += dx * dx;
    sums[1] += dx * dy;
    sums[2] += dy * dy;
  }
  // No sum exceeds 9 * 1020 * 1020 in magnitude, which is below 2^24, so the floats hold them
  // exactly. The final cast truncates toward zero.
  const float xx = sums[0], xy = sums[1], yy = sums[2];
  return static_cast<int32_t>((xx * yy - xy * xy - 0.04f * ((xx + yy) * (xx + yy))) / (1 << 18));
}

// A black image with single bright pixels, each of which is one corner.
test::TestPlane Dots(int width, int height, std::initializer_list<std::array<int, 3>> dots) {
  test::TestPlane image(width, height, 3);
  FillPlane(image.view(), 0);
  for (const auto& [x, y, brightness] : dots) image.view().at(x, y) = brightness;
  return image;
}

PointList Select(const test::TestPlane& image, const CornerParams& params, const uint8_t* mask = nullptr) {
  std::vector<CornerRecord> corners(params.max_count);
  int count = -1;
  EXPECT_EQ(Corners_Select({}, image.view(), corners.data(), &count, params, mask), kOk);
  PointList points;
  for (int i = 0; i < count; ++i) points.push_back(corners[i].position);
  return points;
}

TEST(Harris, MatchesTheFormula) {
  for (const auto& [width, height] : {std::pair{2, 2}, {3, 5}, {8, 3}, {13, 9}, {33, 4}}) {
    const test::TestPlane image(width, height, 5);
    test::Random(width).Fill(image.view());
    std::vector<int32_t> response(width * height), expected;
    ASSERT_EQ(
        Corners_HarrisResponse({}, image.view(), {response.data(), width, height, width}, 3, 0.04, true),
        kOk);
    for (int i = 0; i < width * height; ++i)
      expected.push_back(NaiveResponse(image.view(), i % width, i / width));
    EXPECT_EQ(response, expected) << width;
  }
}

TEST(Corners, StrongestFirstAndKeepingTheirDistance) {
  // The response grows with the fourth power of the brightness: 100 is under a twentieth of 250.
  const test::TestPlane image = Dots(41, 30, {{10, 10, 200}, {16, 10, 250}, {36, 24, 150}, {25, 20, 100}});
  const Point2f first = {16, 10}, second = {10, 10}, third = {36, 24};
  // The two strongest dots are exactly 6 apart: a distance of 6 keeps both, while 6.1 drops the
  // weaker.
  EXPECT_THAT(Select(image, {.min_distance = 6}), ElementsAre(first, second, third));
  EXPECT_THAT(Select(image, {.min_distance = 6.1}), ElementsAre(first, third));
  EXPECT_THAT(Select(image, {.max_count = 2, .min_distance = 0.5}), ElementsAre(first, second));
  EXPECT_THAT(Select(Dots(41, 30, {}), {}), ElementsAre());

  // The threshold follows the strongest response that the mask admits.
  const test::TestPlane mask = Dots(41, 30, {{36, 24, 1}, {25, 20, 1}});
  // (100 / 150)^4 is about 0.2, so the dot that was too weak beside 250 passes once the mask hides
  // the two brighter ones.
  EXPECT_THAT(Select(image, {}, mask.view().data), ElementsAre(third, Point2f{25, 20}));
}

TEST(Corners, RefusedParametersLeaveTheCount) {
  const std::pair<CornerParams, StatusCode> cases[] = {
      {{.max_count = 0}, kInvalidArgument},       {{.quality = 0}, kInvalidArgument},
      {{.min_distance = -0.1}, kInvalidArgument}, {{.block_size = 46}, kInvalidArgument},
      {{.block_size = 5}, kUnsupported},          {{.harris = false}, kUnsupported}};
  for (const auto& [params, status] : cases) {
    int count = -1;
    // The corner buffer is null, so a refusal has to come before anything is written to it.
    EXPECT_EQ(Corners_Select({}, Dots(9, 9, {}).view(), nullptr, &count, params, nullptr), status);
    EXPECT_EQ(count, -1);
  }
}

TEST(Corners, EveryQuadrantOfAnOddImageContributes) {
  PointList points;
  // (40 / 255)^4 is about 0.0006, so a threshold of a twentieth shared by the whole image would
  // lose the second dot.
  Corners_DetectQuadrants(Dots(41, 31, {{5, 6, 255}, {30, 7, 40}, {8, 22, 60}, {33, 25, 90}}).view(), &points,
                          3);
  EXPECT_THAT(points, ElementsAre(Point2f{5, 6}, Point2f{30, 7}, Point2f{8, 22}, Point2f{33, 25}));
}

// The indices of the values, in sorted order.
std::vector<ptrdiff_t> SortedOrder(const std::vector<int32_t>& values) {
  std::vector<const int32_t*> pointers;
  for (const int32_t& value : values) pointers.push_back(&value);
  Corners_SortDescending(pointers.data(), pointers.size());
  std::vector<ptrdiff_t> order;
  for (const int32_t* pointer : pointers) order.push_back(pointer - values.data());
  return order;
}

TEST(CornerSort, SortsAndSettlesTiesOneWay) {
  for (const int count : {0, 1, 7, 8, 40, 41, 3000}) {
    for (const int largest : {0, 3, 100000}) {
      const std::vector<int32_t> values = test::Random(count).Ints<int32_t>(count, 0, largest);
      std::vector<ptrdiff_t> order = SortedOrder(values);
      // Strict greater lets equal neighbours pass. Sorting the indices afterwards brings repeats
      // together, so finding none shows that no element was duplicated.
      EXPECT_TRUE(std::ranges::is_sorted(order, std::greater(), [&](ptrdiff_t i) { return values[i]; }));
      std::ranges::sort(order);
      EXPECT_EQ(std::ranges::adjacent_find(order), order.end());
    }
  }
  EXPECT_THAT(SortedOrder({1, 2, 1, 2}), ElementsAre(1, 3, 0, 2));
  // Ties need not keep their input order: eight equal values come back with the first and last
  // indices exchanged.
  EXPECT_THAT(SortedOrder(std::vector<int32_t>(8, 5)), ElementsAre(7, 1, 2, 3, 4, 5, 6, 0));
}

}  // namespace
}  // namespace zeltora
