#include "stereo/post_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "stereo/dfs_layout.h"
#include "stereo/morphology.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using test::Samples;
using test::TestPlane;
using testing::Each;

TEST(Morphology, AnOpeningByAnEvenSquareMovesAHoleAndRemovesAnIsland) {
  const TestPlane element(6, 6), mask(37, 20, 2), expected(37, 20);
  for (const TestPlane* plane : {&element, &mask, &expected}) FillPlane(plane->view(), 255);
  mask.view().at(16, 9) = expected.view().at(17, 10) = 0;
  const auto opened = [&] {
    return Samples(Mask_Dilate(Mask_Erode(mask.view(), element.view()).view(), element.view()).view());
  };
  EXPECT_EQ(opened(), Samples(expected.view()));

  FillPlane(mask.view(), 0);
  FillPlane(mask.view().Window(12, 8, 9, 5), 255);
  EXPECT_THAT(opened(), Each(0));
}

TEST(Morphology, ErosionMatchesTheElementsPattern) {
  uint8_t cells[] = {255, 0, 0, 0};
  uint8_t bytes[] = {0, 0, 0, 0, 255, 0, 0, 0, 0};
  EXPECT_THAT(Samples(Mask_Erode({bytes, 3, 3, 3}, {cells, 2, 2, 2}).view()),
              testing::ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 255));
}

// The erosion written from its rule: the window's offsets run from -anchor to side - anchor - 1, the anchor
// side / 2 unless one is given, and a position outside the mask holds 255.
std::vector<uint8_t> NaiveErode(Plane<const uint8_t> mask, Plane<const uint8_t> element, Anchor anchor) {
  std::vector<uint8_t> result;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      bool matches = true;
      for (int dy = 0; dy < element.height; ++dy) {
        for (int dx = 0; dx < element.width; ++dx) {
          const int column = x + dx - anchor.x, row = y + dy - anchor.y;
          const bool inside = column >= 0 && column < mask.width && row >= 0 && row < mask.height;
          matches &= (inside ? mask.at(column, row) : 255) == element.at(dx, dy);
        }
      }
      result.push_back(matches ? 255 : 0);
    }
  }
  return result;
}

// Masks of awkward widths around the vector size, with padding, against elements whose cells all hold one
// value and elements of a pattern, on their centre and on other anchors; the dilation is the complement of
// the erosion of the complement.
TEST(Morphology, ErodesAndDilatesAsTheWindowRuleSays) {
  test::Random random;
  const auto complement = [](Plane<const uint8_t> from, Plane<uint8_t> to) {
    for (int y = 0; y < from.height; ++y) {
      for (int x = 0; x < from.width; ++x) to.at(x, y) = 255 - from.at(x, y);
    }
  };
  struct Element {
    int side_x, side_y;
    bool pattern;
    std::optional<Anchor> anchor;  // the centre without one
  };
  const Element kElements[] = {{6, 6, false, {}},           {6, 6, true, {}},
                               {3, 5, false, {}},           {1, 1, false, {}},
                               {6, 6, false, Anchor{2, 3}}, {6, 6, true, Anchor{3, 2}},
                               {6, 6, false, Anchor{2, 2}}, {3, 5, true, Anchor{0, 4}}};
  for (const auto& [width, height] :
       {std::pair{1, 1}, {15, 7}, {16, 9}, {17, 6}, {33, 20}, {37, 3}, {64, 11}}) {
    for (const auto& [side_x, side_y, pattern, anchor] : kElements) {
      for (const uint8_t value : {255, 0}) {
        const TestPlane mask(width, height, 3), inverse(width, height), element(side_x, side_y);
        for (int i = 0; i < width * height; ++i) {
          mask.view().at(i % width, i / width) = random.Int(0, 9) ? value : 255 - value;
        }
        for (int i = 0; i < side_x * side_y; ++i) {
          element.view().data[i] = pattern && random.Int(0, 3) == 0 ? 255 - value : value;
        }
        complement(mask.view(), inverse.view());
        const Mask eroded = anchor ? Mask_Erode(mask.view(), element.view(), *anchor)
                                   : Mask_Erode(mask.view(), element.view());
        const Mask dilated = anchor ? Mask_Dilate(inverse.view(), element.view(), *anchor)
                                    : Mask_Dilate(inverse.view(), element.view());
        ASSERT_TRUE(eroded && dilated);
        const std::vector<uint8_t> expected =
            NaiveErode(mask.view(), element.view(), anchor.value_or(Anchor{side_x / 2, side_y / 2}));
        EXPECT_EQ(Samples(eroded.view()), expected)
            << width << " x " << height << ", " << side_x << pattern << (anchor ? anchor->x : -1);
        const TestPlane dilation(width, height);
        complement(dilated.view(), dilation.view());
        EXPECT_EQ(Samples(dilation.view()), expected)
            << width << " x " << height << ", " << side_x << pattern << (anchor ? anchor->x : -1);
        EXPECT_TRUE(mask.PaddingIntact());
      }
    }
  }
}

int NaiveFill(Plane<const uint8_t> disparity, Plane<const uint8_t> validity, int x, int y, int fallback) {
  int sum = 0, count = 0;
  for (int k = 2; k < disparity.width && count < 5; k += 2) {
    sum = count = 0;
    for (int row = std::max(y - k, 0) + 1; row <= std::min(y + k, disparity.height - 1); ++row) {
      for (int column = std::max(x - k, 0) + 1; column <= std::min(x + k, disparity.width - 1); ++column) {
        if (validity.at(column, row)) sum += disparity.at(column, row), ++count;
      }
    }
  }
  return count ? sum / count : fallback;
}

// A hole of the band takes the shortest piece of its line across the band, centred on it, that holds five
// valid pixels, and the squares' rule when the whole line holds fewer.
int NaiveBandFill(Plane<const uint8_t> disparity, Plane<const uint8_t> validity, int x, int y, bool rows,
                  int fallback) {
  const int length = rows ? disparity.width : disparity.height;
  const int at = rows ? x : y;
  int sum = 0, count = 0;
  for (int k = 2; k < length && count < 5; k += 2) {
    sum = count = 0;
    for (int i = std::max(at - k, 0) + 1; i <= std::min(at + k, length - 1); ++i) {
      const int column = rows ? i : x, row = rows ? y : i;
      if (validity.at(column, row)) sum += disparity.at(column, row), ++count;
    }
  }
  return count >= 5 ? sum / count : NaiveFill(disparity, validity, x, y, fallback);
}

TEST(FillHoles, FillsTheBorderBandAlongItsLines) {
  using enum BorderBand::Edge;
  test::Random random;
  for (const BorderBand band : {BorderBand{kLeft, 7}, {kRight, 4}, {kTop, 6}, {kBottom, 3}, {kLeft, 0}}) {
    constexpr int kWidth = 23, kHeight = 17;
    const TestPlane original(kWidth, kHeight), filled(kWidth, kHeight), validity(kWidth, kHeight);
    random.Fill(original.view());
    CopyPlane<uint8_t>(original.view(), filled.view());
    FillPlane(validity.view(), 0);
    for (int i = 0; i < 120; ++i) validity.view().data[random.Int(0, kWidth * kHeight - 1)] = kValid;
    std::vector<ValidSums> integral(kWidth * kHeight);
    FillHoles(filled.view(), validity.view(), 77, {integral.data(), kWidth, kHeight, kWidth}, band);
    const bool rows = band.edge == kLeft || band.edge == kRight;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int expected = validity.view().at(x, y) ? original.view().at(x, y)
                             : band.Holds(x, y, kWidth, kHeight)
                                 ? NaiveBandFill(original.view(), validity.view(), x, y, rows, 77)
                                 : NaiveFill(original.view(), validity.view(), x, y, 77);
        ASSERT_EQ(filled.view().at(x, y), expected)
            << static_cast<int>(band.edge) << " at " << x << ", " << y;
      }
    }
  }
  // The band's pixels lie where they are said to.
  EXPECT_TRUE(BorderBand({kRight, 4}).Holds(19, 0, 23, 17));
  EXPECT_FALSE(BorderBand({kRight, 4}).Holds(18, 0, 23, 17));
  EXPECT_TRUE(BorderBand({kBottom, 3}).Holds(0, 14, 23, 17));
  EXPECT_FALSE(BorderBand({kTop, 6}).Holds(0, 6, 23, 17));
}

TEST(FillHoles, TakesTheMeanOfTheSmallestSquareWithFiveValidPixels) {
  test::Random random;
  for (const auto& [width, valid_pixels] :
       {std::pair{2, 20}, {3, 9}, {24, 0}, {24, 3}, {25, 12}, {24, 300}}) {
    const TestPlane original(width, 19), filled(width, 19), validity(width, 19);
    random.Fill(original.view());
    CopyPlane<uint8_t>(original.view(), filled.view());
    FillPlane(validity.view(), 0);
    for (int i = 0; i < valid_pixels; ++i) validity.view().data[random.Int(0, width * 19 - 1)] = kValid;
    std::vector<ValidSums> integral(width * 19);
    FillHoles(filled.view(), validity.view(), 77, {integral.data(), width, 19, width});
    for (int i = 0; i < width * 19; ++i) {
      const int expected = validity.view().data[i]
                               ? original.view().data[i]
                               : NaiveFill(original.view(), validity.view(), i % width, i / width, 77);
      ASSERT_EQ(filled.view().data[i], expected) << width << " " << valid_pixels << " at " << i;
    }
  }
}

// Maps of 100 x 20, whose columns are whole percents.
class Coding : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(maps_.Allocate({}, 200, 40)); }

  // Columns from `first` on get this disparity.
  void From(int first, uint8_t disparity, uint8_t validity = kValid) {
    FillPlane(maps_.current.map.Window(first, 0, 100 - first, 20), disparity);
    FillPlane(maps_.validity.Window(first, 0, 100 - first, 20), validity);
  }

  std::vector<int> CodesAt(std::vector<int> columns, Orientation orientation = Orientation::k0) {
    EXPECT_TRUE(CodeDisparities(maps_, orientation));
    for (int& column : columns) column = maps_.current.map.at(column, 10);
    return columns;
  }

  PostProcessMaps maps_;
};

TEST_F(Coding, StretchesTheBulkOfTheDisparitiesAndCutsByOrientation) {
  const auto codes = [this](Orientation orientation) {
    From(0, 18), From(3, 20), From(30, 25), From(60, 30), From(97, 38);
    return CodesAt({1, 10, 40, 70, 98}, orientation);
  };
  for (const Orientation o : {Orientation::k0, Orientation::k270}) {
    EXPECT_THAT(codes(o), testing::ElementsAre(240, 240, 195, 151, 80));
  }
  for (const Orientation o : {Orientation::k90, Orientation::k180}) {
    EXPECT_THAT(codes(o), testing::ElementsAre(240, 213, 146, 80, 80));
  }
}

TEST_F(Coding, ReplacesFalseMatchesAndIslandsByTheirSurroundings) {
  From(0, 20), From(10, 17), From(17, 20), From(30, 0, 0), From(33, 60), From(37, 0, 0), From(40, 20);
  From(60, 30), From(75, 255), From(85, 30);
  EXPECT_THAT(CodesAt({5, 13, 35, 80, 90}), testing::ElementsAre(240, 240, 240, 80, 80));
  EXPECT_FLOAT_EQ(maps_.confidence.at(5, 10), 0.88536f);
  EXPECT_FLOAT_EQ(maps_.confidence.at(13, 10), 0.001f);
}

TEST_F(Coding, WithoutMeasurementsGivesTheFarCodeAndLaterThePreviousMap) {
  FillPlane(maps_.previous.map, 123);
  From(0, 9, 0);
  EXPECT_THAT(CodesAt({0, 50}), Each(240));
  maps_.first_run = false;
  From(0, 9, 0);
  EXPECT_THAT(CodesAt({0, 50}), Each(123));
  From(0, 9);  // one depth, but measured
  EXPECT_THAT(CodesAt({0, 50}), Each(240));
}

// The edge where the unit's rows start, for a range from `far` to `near` counted the unit's way: the left
// edge, the right one for the mirrored range, and the top and bottom ones turned.
struct EdgeCase {
  Orientation orientation;
  DisparityRange range;
  bool rows;       // the lines are rows
  bool from_last;  // counted from the last row or column
};

std::vector<EdgeCase> EdgeCases(int far, int near) {
  return {{Orientation::k0, {far, near}, false, false},
          {Orientation::k0, {-near, -far}, false, true},
          {Orientation::k90, {far, near}, true, false},
          {Orientation::k270, {-near, -far}, true, true}};
}

// Where the unit's rows start, the job's range puts the first lines of the map out of the auxiliary camera's
// sight at every disparity: with a far end of 9 and the right image moved by 8, the map's first 5 lines (10
// rectified pixels). A surface that runs into them is cut there by the edge of what can be seen, not by
// failing matches, and keeps its measurements where a strip as narrow elsewhere is an island. Nothing grows
// out of those lines: a single line of matches beside them stays a speck.
TEST_F(Coding, KeepsASurfaceThatRunsIntoTheLinesNoMatchCanComeFrom) {
  const TestPlane rectified(200, 40);
  for (const EdgeCase& c : EdgeCases(9, 40)) {
    const auto line_at = [&](int line) { return c.from_last ? (c.rows ? 20 : 100) - 1 - line : line; };
    const auto validity_after = [&](DisparityRange range, std::vector<int> valid_lines) {
      FillPlane(maps_.validity, 0);
      FillPlane(maps_.current.map, 30);
      const Plane<uint8_t> all = maps_.validity;
      for (const int line : valid_lines) {
        FillPlane(
            c.rows ? all.Window(0, line_at(line), all.width, 1) : all.Window(line_at(line), 0, 1, all.height),
            kValid);
      }
      const DisparityJob job{.left = rectified.view(), .orientation = c.orientation, .range = range};
      EXPECT_TRUE(CodeDisparities(maps_, c.orientation, &job));
      std::vector<int> validity;
      for (const int line : {5, 7, 13})
        validity.push_back(c.rows ? all.at(50, line_at(line)) : all.at(line_at(line), 10));
      return validity;
    };
    const std::vector<int> strips = {5, 6, 7, 8, 12, 13, 14, 15};
    EXPECT_THAT(validity_after(c.range, strips), testing::ElementsAre(kValid, kValid, 0)) << c.range.min;
    EXPECT_THAT(validity_after(c.range, {5}), Each(0)) << c.range.min;
    // Starting at 0 the range leaves every line in sight: the strip at the edge is an island too.
    const DisparityRange from_zero =
        c.range.min > 0 ? DisparityRange{0, c.range.max} : DisparityRange{c.range.min, 0};
    EXPECT_THAT(validity_after(from_zero, strips), Each(0)) << c.range.min;
    // A range whose far end lies beyond the picture leaves no line in sight.
    const DisparityRange beyond = c.range.min > 0 ? DisparityRange{250, 260} : DisparityRange{-260, -250};
    EXPECT_THAT(validity_after(beyond, strips), Each(0)) << c.range.min;
    EXPECT_EQ(maps_.current.map.at(50, 10), 240) << c.range.min;
  }
}

// The band at the edge where the unit's rows start holds the lines where a surface as near as the nearest
// finds its match off the auxiliary picture: with a range of [20, 51], the right image moved by 3 and a strip
// of matches at 50, the map's first 27 lines (53 rectified pixels). A surface that runs into the band from
// beyond it is cut there by the edge of what can be seen too, so a strip of it narrower than the opening
// keeps its matches; the same strip elsewhere, or one line away from the band, is an island, and a single
// line beside the band stays a speck.
TEST(CodingBesideTheBand, KeepsANearSurfaceThatRunsIntoIt) {
  constexpr int kSide = 120;  // of the map
  constexpr uint8_t kNear = 50, kFar = 41;
  const TestPlane rectified(2 * kSide, 2 * kSide);
  PostProcessMaps maps;
  ASSERT_TRUE(maps.Allocate({}, 2 * kSide, 2 * kSide));
  for (const EdgeCase& c : EdgeCases(20, 51)) {
    const auto line_of = [&](Plane<uint8_t> plane, int line) {
      const int at = c.from_last ? kSide - 1 - line : line;
      return c.rows ? plane.Window(0, at, kSide, 1) : plane.Window(at, 0, 1, kSide);
    };
    // The band's lines are holes, a far surface lies beyond the strip after a gap of two lines, and it is
    // asked whether `probe` keeps its matches.
    const auto kept = [&](std::vector<int> strip, int probe) {
      FillPlane(maps.validity, 0);
      FillPlane(maps.current.map, kFar);
      for (int line = strip.back() + 3; line < kSide; ++line) FillPlane(line_of(maps.validity, line), kValid);
      for (const int line : strip) {
        FillPlane(line_of(maps.validity, line), kValid);
        FillPlane(line_of(maps.current.map, line), kNear);
      }
      const DisparityJob job{.left = rectified.view(), .orientation = c.orientation, .range = c.range};
      EXPECT_TRUE(CodeDisparities(maps, c.orientation, &job));
      const Plane<uint8_t> line = line_of(maps.validity, probe);
      return (c.rows ? line.at(kSide / 2, 0) : line.at(0, kSide / 2)) == kValid;
    };
    EXPECT_TRUE(kept({27, 28, 29, 30}, 28)) << c.range.min << (c.rows ? " rows" : " columns");
    EXPECT_FALSE(kept({60, 61, 62, 63}, 61)) << c.range.min;
    EXPECT_FALSE(kept({28, 29, 30, 31}, 29)) << c.range.min;
    EXPECT_FALSE(kept({27}, 27)) << c.range.min;

    // A near surface whose top runs into the band as a wedge: 3 lines beyond the band over 20 of its
    // lines, then as a body 23 lines deep; the far surface lies 2 lines behind both. The wedge keeps its
    // matches at whichever edge the band lies.
    const auto piece = [&](Plane<uint8_t> plane, int line, int from, int to) {
      const Plane<uint8_t> whole = line_of(plane, line);
      return c.rows ? whole.Window(from, 0, to - from, 1) : whole.Window(0, from, 1, to - from);
    };
    FillPlane(maps.validity, 0);
    FillPlane(maps.current.map, kFar);
    // Along the band from `from` to `to`, near from line 27 to `near_to` and far from `far_from` on.
    for (const auto& [from, to, near_to, far_from] :
         {std::tuple{0, 50, 27, 32}, {50, 70, 30, 32}, {70, kSide, 50, 52}}) {
      for (int line = 27; line < kSide; ++line) {
        if (line >= near_to && line < far_from) continue;
        FillPlane(piece(maps.validity, line, from, to), kValid);
        if (line < near_to) FillPlane(piece(maps.current.map, line, from, to), kNear);
      }
    }
    const DisparityJob job{.left = rectified.view(), .orientation = c.orientation, .range = c.range};
    EXPECT_TRUE(CodeDisparities(maps, c.orientation, &job));
    EXPECT_TRUE(piece(maps.validity, 28, 60, 61).at(0, 0) == kValid)
        << c.range.min << (c.rows ? " rows" : " columns");
  }
}

}  // namespace
}  // namespace zeltora
