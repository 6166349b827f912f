// From rectified planes into the depth-from-stereo unit, and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "cvp/testing.h"
#include "stereo/dfs_backend.h"
#include "support/faults.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using test::Samples;
using test::TestPlane;
using testing::Each;

// A textured pair with a square in front, left of and above the centre.
struct Scene {
  Scene(int width, int height, Orientation orientation, int far, int near)
      : left(width, height), right(width, height), result(width, height), colour(3 * width, height) {
    job = {left.view(),
           right.view(),
           {kYuv24, width, height, {colour.view().data}, {3 * width}},
           orientation,
           {std::min(far, near), std::max(far, near)},
           {},
           result.view()};
    test::Random(9).Fill(right.view());
    Place(0, 0, width, height, far);
    Place(kSquareAt, kSquareAt, kSquareSide, kSquareSide, near);
    FillPlane(colour.view().Window(3 * kSquareAt, kSquareAt, 3 * kSquareSide, kSquareSide), 40);
  }

  void Place(int left_edge, int top, int columns, int rows, int disparity) {
    const bool vertical = job.orientation == Orientation::k90 || job.orientation == Orientation::k270;
    test::Random random(columns);
    for (int y = top; y < top + rows; ++y) {
      for (int x = left_edge; x < left_edge + columns; ++x) {
        const uint8_t value = left.view().at(x, y) = random.Byte();
        const int u = vertical ? x : x - disparity, v = vertical ? y - disparity : y;
        if (u >= 0 && u < job.right.width && v >= 0 && v < job.right.height) right.view().at(u, v) = value;
      }
    }
  }

  static constexpr int kSquareAt = 56;
  static constexpr int kSquareSide = 48;
  TestPlane left, right, result, colour;
  DisparityJob job;
};

TEST(DfsLayout, MovesAndMirrorsTheRightImageByTheRange) {
  const TestPlane ramp(60, 60), image(60, 60);
  for (int i = 0; i < 3600; ++i) ramp.view().data[i] = i % 60;
  const struct {
    DisparityRange range;
    int first, middle, last;
  } cases[] = {{{-12, 30}, 12, 42, 59}, {{3, 40}, 0, 30, 59},  {{1, 40}, 0, 30, 59},
               {{0, 0}, 59, 29, 0},     {{-40, 5}, 54, 24, 0}, {{-40, -3}, 59, 29, 0},
               {{-40, -1}, 59, 29, 0},  {{200, 230}, 0, 0, 0}, {{30, 40}, 0, 27, 56}};
  for (const auto& [range, first, middle, last] : cases) {
    DfsLayout({.left = ramp.view(), .range = range}).FillRight(ramp.view(), image.view());
    const uint8_t* row = image.view().row(7);
    EXPECT_THAT((std::array{row[0], row[30], row[59]}), testing::ElementsAre(first, middle, last))
        << range.min;
  }
}

// The unit searches 64 disparities from the right image's offset on. The search must take in the whole range,
// and share what the range leaves over of it between the two ends, without moving the right image against
// the search for a range that starts beyond 0. A range that reaches 0 or beyond starts the search at its far
// end, and one as wide as the search or wider keeps its far end next to it.
TEST(DfsLayout, TheSearchTakesInTheRangeAndSharesWhatItLeavesOver) {
  constexpr int kWidth = 250, kSearched = 64, kAt = 200;
  const TestPlane ramp(kWidth, 4), image(kWidth, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < kWidth; ++x) ramp.view().at(x, y) = static_cast<uint8_t>(x);
  }
  const DisparityRange ranges[] = {{29, 32}, {25, 61},  {27, 38},   {3, 40},    {2, 65},  {1, 40},
                                   {0, 30},  {-12, 30}, {-32, -29}, {-61, -25}, {-40, 5}, {10, 100}};
  for (const DisparityRange range : ranges) {
    const bool mirrored = std::abs(range.min) >= std::abs(range.max);
    const int far = mirrored ? -range.max : range.min, near = mirrored ? -range.min : range.max;
    DfsLayout({.left = ramp.view(), .range = range}).FillRight(ramp.view(), image.view());
    // Byte x of the moved image holds column x - offset of the right image as the unit sees it.
    const int seen = image.view().at(kAt, 2);
    const int offset = mirrored ? seen - (kWidth - 1 - kAt) : kAt - seen;
    const int beyond_far = far - offset, beyond_near = offset + kSearched - 1 - near;
    if (far <= 0 || near - far + 1 >= kSearched) {
      EXPECT_EQ(offset, far <= 0 ? far : far - 1) << range.min << ".." << range.max;
      continue;
    }
    EXPECT_GE(beyond_far, 1) << range.min << ".." << range.max;
    EXPECT_GE(beyond_near, 0) << range.min << ".." << range.max;
    EXPECT_GE(offset, 0) << range.min << ".." << range.max;
    if (offset > 0) {
      EXPECT_LE(std::abs(beyond_far - beyond_near), 2) << range.min << ".." << range.max;
    }
  }
}

TEST(DfsLayout, UntilesEverySecondPixel) {
  std::vector<uint8_t> disparities(640 * 384), bits(640 * 384 / 8);
  disparities[2586] = 7;  // the pixel (6, 6), matched in column 0
  bits[323] = 1 << 2;
  const TestPlane plane(16, 12), disparity(8, 6), validity(8, 6);
  Dfs_Untile(DfsLayout({.left = plane.view(), .range = {0, 9}}), {disparities.data(), bits.data(), 640},
             disparity.view(), validity.view());
  EXPECT_EQ(disparity.view().at(3, 3), 7);
  EXPECT_EQ(validity.view().at(3, 3), kValid);
  EXPECT_EQ(std::ranges::count(Samples(validity.view()), 0), 47);
}

// Every sample of a map several times 64 columns wide, at the unit's tile layout written out by hand: a byte
// a pixel, 4 x 4 pixels a tile of 16 bytes, row by row.
TEST(DfsLayout, UntilesEveryColumnOfAWideMap) {
  constexpr int kUnitWidth = 640, kWidth = 300, kHeight = 40;
  const auto index = [](int x, int y) { return y / 4 * 4 * kUnitWidth + x / 4 * 16 + y % 4 * 4 + x % 4; };
  const auto value = [](int x, int y) { return static_cast<uint8_t>(1 + (x + 2 * y) % (x + 1)); };
  const auto measured = [](int x, int y) { return (x + y) % 3 != 0; };
  std::vector<uint8_t> disparities(kUnitWidth * 384), bits(kUnitWidth * 384 / 8);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      disparities[index(x, y)] = value(x, y);  // a match inside the picture
      if (measured(x, y)) bits[index(x, y) / 8] |= 1 << index(x, y) % 8;
    }
  }
  const TestPlane plane(kWidth, kHeight), disparity(kWidth / 2, kHeight / 2),
      validity(kWidth / 2, kHeight / 2);
  Dfs_Untile(DfsLayout({.left = plane.view(), .range = {0, 40}}),
             {disparities.data(), bits.data(), kUnitWidth}, disparity.view(), validity.view());
  int wrong = 0;
  for (int r = 0; r < kHeight / 2; ++r) {
    for (int c = 0; c < kWidth / 2; ++c) {
      wrong += disparity.view().at(c, r) != value(2 * c, 2 * r) ||
               validity.view().at(c, r) != (measured(2 * c, 2 * r) ? kValid : 0);
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The unit takes the columns by which the right image is moved for part of the picture. A match there, or
// off the picture's other end, is a hole, however the pair lies in the unit's images.
TEST(DfsLayout, UntilesAMatchOffTheRightPictureAsAHole) {
  constexpr int kWidth = 120, kHeight = 90;
  const TestPlane plane(kWidth, kHeight), disparity(kWidth / 2, kHeight / 2),
      validity(kWidth / 2, kHeight / 2);
  for (const Orientation orientation :
       {Orientation::k0, Orientation::k90, Orientation::k180, Orientation::k270}) {
    const bool turned = orientation == Orientation::k90 || orientation == Orientation::k270;
    const int picture = turned ? kHeight : kWidth;  // along the unit's rows
    const int unit_width = turned ? 384 : 640;
    for (const DisparityRange range : {DisparityRange{25, 50}, {-12, 30}, {-50, -25}, {-30, 12}, {0, 12}}) {
      const bool mirrored = std::abs(range.min) >= std::abs(range.max);
      const int far = mirrored ? -range.max : range.min, near = mirrored ? -range.min : range.max;
      // Of the right picture in the unit's rows: the search of 64 takes in as much beyond either end.
      const int offset = far > 0 ? std::max(far - 1 - (64 - (near - far + 1)) / 2, 0) : far;
      for (const uint8_t reported : {1, 20}) {
        std::vector<uint8_t> disparities(unit_width * 640, reported), bits(unit_width * 640 / 8, 0xFF);
        Dfs_Untile(DfsLayout({.left = plane.view(), .orientation = orientation, .range = range}),
                   {disparities.data(), bits.data(), unit_width}, disparity.view(), validity.view());
        int holes = 0, wrong = 0;
        for (int r = 0; r < kHeight / 2; ++r) {
          for (int c = 0; c < kWidth / 2; ++c) {
            const int along =
                turned ? (mirrored ? kHeight / 2 - 1 - r : r) : (mirrored ? kWidth / 2 - 1 - c : c);
            const int match = 2 * along - (reported - 1);
            const bool seen =
                match >= std::clamp(offset, 0, picture) && match < std::min(picture + offset, picture);
            wrong += validity.view().at(c, r) != (seen ? kValid : 0) || disparity.view().at(c, r) != reported;
            holes += !seen;
          }
        }
        EXPECT_EQ(wrong, 0) << static_cast<int>(orientation) << ", " << range.min << ".." << range.max << ", "
                            << int{reported};
        if (offset > 0 || (offset < 0 && reported == 1)) {
          EXPECT_GT(holes, 0);
        }
      }
    }
  }
}

// A near surface that runs into the lines at the edge where the unit's rows start hides from the right image
// what the unit matches behind it there; what it does not hide, what lies beyond the lines, and what is
// hardly farther stay, however the pair lies in the unit's images.
TEST(DfsLayout, ClearsAMatchThatWhatRunsInHides) {
  constexpr int kWidth = 120, kHeight = 90, kLines = 20;
  const TestPlane plane(kWidth, kHeight), disparity(kWidth / 2, kHeight / 2),
      validity(kWidth / 2, kHeight / 2);
  for (const Orientation orientation :
       {Orientation::k0, Orientation::k90, Orientation::k180, Orientation::k270}) {
    const bool turned = orientation == Orientation::k90 || orientation == Orientation::k270;
    for (const DisparityRange range : {DisparityRange{25, 50}, {-50, -25}}) {
      const bool mirrored = std::abs(range.min) >= std::abs(range.max);
      const auto along_of = [&](int c, int r) {
        return turned ? (mirrored ? kHeight / 2 - 1 - r : r) : (mirrored ? kWidth / 2 - 1 - c : c);
      };
      const auto line_of = [&](int c, int r) { return turned ? c : r; };
      // Beyond the lines a surface at 40 to 42; among them matches from 3 to 44 and one hardly farther than
      // it, some holes, and holes beyond the lines on some unit rows so that less of the right image is taken
      // there.
      const auto value_of = [&](int along, int line) {
        if (along == kLines - 1) return 39 + line % 3;  // 1 behind what runs in, on the same columns
        return along >= kLines ? 40 + line % 3 : 3 + (along * 7 + line * 5) % 42;
      };
      const auto measured = [&](int along, int line) {
        if (2 * along + 1 < value_of(along, line)) return false;  // off the right picture
        return along >= kLines ? !(line % 4 == 1 && along < kLines + 6) : (along + line) % 5 != 0;
      };
      for (int r = 0; r < kHeight / 2; ++r) {
        for (int c = 0; c < kWidth / 2; ++c) {
          disparity.view().at(c, r) = static_cast<uint8_t>(value_of(along_of(c, r), line_of(c, r)));
          validity.view().at(c, r) = measured(along_of(c, r), line_of(c, r)) ? kValid : 0;
        }
      }
      HideBehindWhatRunsIn(DfsLayout({.left = plane.view(), .orientation = orientation, .range = range}),
                           disparity.view(), validity.view(), kLines);
      // A map pixel stands for two of the unit's columns, 2a and 2a + 1, and takes the right image's columns
      // 2a + 1 - v and 2a + 2 - v.
      const int lines_across = turned ? kWidth / 2 : kHeight / 2;
      const int length = turned ? kHeight / 2 : kWidth / 2;
      int hidden = 0, wrong = 0;
      for (int r = 0; r < kHeight / 2; ++r) {
        for (int c = 0; c < kWidth / 2; ++c) {
          const int along = along_of(c, r), line = line_of(c, r), value = value_of(along, line);
          bool hides = false;
          for (int beyond = kLines; beyond < length && along < kLines; ++beyond) {
            const int near = value_of(beyond, line);
            hides |= measured(beyond, line) && near >= value + 2 &&
                     std::abs((2 * beyond - near) - (2 * along - value)) < 2;
          }
          const bool kept = measured(along, line) && !hides;
          hidden += measured(along, line) && hides;
          wrong += (validity.view().at(c, r) == kValid) != kept || disparity.view().at(c, r) != value;
        }
      }
      EXPECT_EQ(wrong, 0) << static_cast<int>(orientation) << ", " << range.min << ".." << range.max;
      EXPECT_GT(hidden, lines_across);
    }
  }
}

// A picture with a side shorter than 2 has no pixel at half its size: the job fails and writes nothing. Two
// pixels a side make a job.
TEST(DfsBackend, RefusesAPictureWithoutHalfSizeMaps) {
  const struct {
    int width, height;
    bool runs;
  } cases[] = {{40, 0, false}, {0, 40, false}, {40, 1, false}, {1, 40, false}, {1, 1, false},
               {2, 2, true},   {40, 2, true},  {2, 40, true},  {3, 3, true}};
  for (const Orientation orientation : {Orientation::k0, Orientation::k90, Orientation::k180}) {
    for (const auto& [width, height, runs] : cases) {
      const TestPlane left(width, height), right(width, height), result(width, height),
          colour(3 * width, height);
      test::Random(width + height).Fill(left.view());
      CopyPlane<uint8_t>(left.view(), right.view());
      FillPlane(result.view(), 1);
      const DisparityJob job = {
          left.view(),  right.view(), {kYuv24, width, height, {colour.view().data}, {3 * width}},
          orientation,  {0, 4},       {},
          result.view()};
      DfsRunContext context({});
      SCOPED_TRACE(testing::Message() << width << " x " << height << ", " << static_cast<int>(orientation));
      EXPECT_EQ(Dfs_RunTask(context, job), runs);
      if (runs) {
        EXPECT_THAT(Samples(result.view()), Each(testing::AllOf(testing::Ge(80), testing::Le(240))));
      } else {
        EXPECT_THAT(Samples(result.view()), Each(1));
      }
    }
  }
}

// A range with an end at the least int cannot be mirrored: the job fails and leaves its result as it was.
TEST(DfsBackend, RefusesARangeThatCannotBeMirrored) {
  constexpr int kMin = std::numeric_limits<int>::min();
  for (const DisparityRange range :
       {DisparityRange{kMin, kMin + 1}, DisparityRange{kMin, 0}, DisparityRange{-4, kMin}}) {
    SCOPED_TRACE(testing::Message() << range.min << ".." << range.max);
    Scene scene(110, 110, Orientation::k0, 2, 14);
    scene.job.range = range;
    FillPlane(scene.result.view(), 1);
    DfsRunContext context({});
    EXPECT_FALSE(Dfs_RunTask(context, scene.job));
    EXPECT_THAT(Samples(scene.result.view()), Each(1));
  }
}

// A range at the end of int moves the right picture wholly off the unit's image, leaving copies of its edge
// column, and no match in it: the job measures nothing, and its map is flat.
TEST(DfsBackend, TakesARangeAtTheEndOfInt) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kSide = 40;
  const struct {
    DisparityRange range;
    uint8_t copied;  // the value of the edge column, of a ramp that rises along the unit's rows
  } cases[] = {{{kMax - 1, kMax}, 10}, {{-kMax, -(kMax - 1)}, 10 + kSide - 1}, {{kMax, kMax}, 10}};
  for (const Orientation orientation : {Orientation::k0, Orientation::k90}) {
    const bool turned = orientation == Orientation::k90;
    const TestPlane ramp(kSide, kSide), image(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) ramp.view().at(x, y) = static_cast<uint8_t>(10 + (turned ? y : x));
    }
    for (const auto& [range, copied] : cases) {
      SCOPED_TRACE(testing::Message()
                   << static_cast<int>(orientation) << ": " << range.min << ".." << range.max);
      const DfsLayout layout({.left = ramp.view(), .orientation = orientation, .range = range});
      layout.FillRight(ramp.view(), image.view());
      EXPECT_THAT(Samples(image.view()), Each(copied));
      EXPECT_EQ(layout.right_picture().first, layout.right_picture().end);

      const ImageSize unit = layout.UnitImageSize();
      std::vector<uint8_t> disparities(unit.width * unit.height, 3), bits(unit.width * unit.height / 8, 0xFF);
      const TestPlane disparity(kSide / 2, kSide / 2), validity(kSide / 2, kSide / 2);
      Dfs_Untile(layout, {disparities.data(), bits.data(), unit.width}, disparity.view(), validity.view());
      EXPECT_THAT(Samples(validity.view()), Each(0));

      Scene scene(110, 110, orientation, 2, 14);
      scene.job.range = range;
      DfsRunContext context({});
      ASSERT_TRUE(Dfs_RunTask(context, scene.job));
      EXPECT_THAT(Samples(scene.result.view()), Each(scene.result.view().at(0, 0)));
      EXPECT_GT(scene.result.view().at(0, 0), 200);
    }
  }
}

TEST(DfsBackend, FindsTheNearSquareForEveryOrientationAndSign) {
  DfsRunContext context({});
  for (const Orientation orientation :
       {Orientation::k0, Orientation::k180, Orientation::k90, Orientation::k270}) {
    const int sign = orientation == Orientation::k0 || orientation == Orientation::k90 ? 1 : -1;
    for (const auto& [far, near] : {std::pair{0, 12}, {-9, 14}, {25, 50}}) {
      const Scene scene(197, 190, orientation, sign * far, sign * near);
      context.maps.first_run = true;
      ASSERT_TRUE(Dfs_RunTask(context, scene.job));
      const Plane<uint8_t> result = scene.result.view();
      SCOPED_TRACE(testing::Message() << static_cast<int>(orientation) << ": " << far << ".." << near);
      EXPECT_THAT(Samples(result.Window(62, 62, 36, 36)), Each(testing::Lt(100)));
      EXPECT_THAT(Samples(result.Window(112, 112, 50, 50)), Each(testing::Gt(200)));
    }
  }
}

TEST(DfsBackend, ReadsATurnedPictureWhoseWidthIsNotWholeTiles) {
  const Scene scene(120, 426, Orientation::k90, 2, 14);
  DfsRunContext context({});
  ASSERT_TRUE(Dfs_RunTask(context, scene.job));
  EXPECT_THAT(Samples(scene.result.view().Window(62, 62, 36, 36)), Each(testing::Lt(100)));
  EXPECT_THAT(Samples(scene.result.view().Rows(112, 310)), Each(testing::Gt(200)));
}

TEST(DfsBackend, AFailureOfTheUnitKeepsTheResultAndTheNextJobRecovers) {
  const Scene scene(110, 110, Orientation::k0, 2, 14);
  int failures = 0;
  for (;; ++failures) {
    DfsRunContext context({});
    FillPlane(scene.result.view(), 1);
    cvpFailNthCall(failures + 1);
    if (Dfs_RunTask(context, scene.job)) {
      cvpFailNthCall(0);
      break;
    }
    EXPECT_THAT(Samples(scene.result.view()), Each(1));
    EXPECT_TRUE(Dfs_RunTask(context, scene.job));
    EXPECT_EQ(cvpLiveSessions(), 1);
  }
  EXPECT_EQ(failures, 12);
  EXPECT_EQ(cvpLiveSessions(), 0);
}

TEST(DfsSession, ReportsTheStepThatFailed) {
  DfsSession session;
  cvpFailNthCall(8);
  EXPECT_EQ(Dfs_OpenSession(session, {640, 384}), DfsOpenStatus::kUnit);
  ASSERT_EQ(Dfs_OpenSession(session, {640, 384}), DfsOpenStatus::kOpened);
  cvpFailNthCall(3);
  EXPECT_EQ(Dfs_CloseSession(session), DfsCloseStatus::kDisparityMemory);
  EXPECT_EQ(cvpLiveSessions(), 0);
}

TEST(DfsBackend, SurvivesLackOfMemory) {
  const Scene scene(110, 110, Orientation::k0, 2, 14);
  const test::HostMemWatch watch;
  test::FailEachAllocationInTurn([&] {
    FillPlane(scene.result.view(), 1);
    DfsRunContext context({});
    Dfs_RunTask(context, scene.job);
    EXPECT_THAT(scene.result.view().at(80, 80),
                testing::AnyOf(1, testing::AllOf(testing::Gt(70), testing::Lt(90))));
  });
  EXPECT_EQ(watch.live_blocks(), 0);
}

}  // namespace
}  // namespace zeltora
