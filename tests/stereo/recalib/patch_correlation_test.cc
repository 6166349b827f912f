/*
 * Checks the patch correlation and its line search against slow double-precision versions built on
 * sampler functions. NaiveCorrelation takes two Samplers, so the same sums serve whole-pixel
 * patches (Around) and fractional ones (Bilinear). NaiveBest runs it along a row or column and
 * refines the peak, giving the expected LineMatch. Further cases cover patches that do not fit,
 * images without contrast, and a shifted copy whose best offset is known.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "stereo/recalib/patch_correlation.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using test::TestImage;
using Sampler = std::function<double(int dx, int dy)>;

constexpr int kHalf = kPatchSide / 2;

// The normalised correlation of two patches, from their samples around the centre, in double precision.
double NaiveCorrelation(const Sampler& a, const Sampler& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int dy = -kHalf; dy <= kHalf; ++dy) {
    for (int dx = -kHalf; dx <= kHalf; ++dx) {
      const double va = a(dx, dy), vb = b(dx, dy);
      sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
    }
  }
  const double n = kPatchSide * kPatchSide;
  // Multiplying by n instead of dividing the sums keeps them whole for whole-pixel samples. A flat
  // patch would make the root zero, so this is called only on the noise images.
  return (n * sab - sa * sb) / std::sqrt((n * saa - sa * sa) * (n * sbb - sb * sb));
}

// The sampler captures the plane view, not the pixels, so the image must outlive it.
Sampler Around(Plane<const uint8_t> image, int x, int y) {
  return [=](int dx, int dy) { return image.at(x + dx, y + dy); };
}

Sampler Bilinear(Plane<const uint8_t> image, Point2f over) {
  return [=](int dx, int dy) {
    const double x = over.x + dx, y = over.y + dy;
    const int left = static_cast<int>(std::floor(x)), top = static_cast<int>(std::floor(y));
    const double a = x - left, b = y - top;
    // The right and lower neighbours are read even when their weight is zero, so a whole-pixel
    // position also needs one more column and row.
    return (1 - b) * ((1 - a) * image.at(left, top) + a * image.at(left + 1, top)) +
           b * ((1 - a) * image.at(left, top + 1) + a * image.at(left + 1, top + 1));
  };
}

TEST(PatchCorrelation, MatchesTheFormulaWhereBothPatchesFit) {
  const TestImage a = TestImage::Noise(kGray, 40, 30, 3, 1), b = TestImage::Noise(kGray, 40, 30, 5, 2);
  const TestImage flat(kGray, 40, 30, 1);
  FillPlane(flat.plane(0), 77);
  struct Case {
    Pixel at;
    Point2f over;
    bool fits;
  };
  // Centres at 5 fit and centres at 4 do not, as for a half side of 5. In the 40 by 30 image the
  // first patch may sit at (34, 24), but the interpolated one must stay below 34 and 24, because
  // it reads one sample further: 33 + 5 + 1 = 39 is the last column.
  const Case kCases[] = {
      {{20, 15}, {20, 15}, true},      {{5, 5}, {5, 5}, true},        {{34, 24}, {33, 23}, true},
      {{12, 9}, {17.3f, 11.7f}, true}, {{12, 9}, {5, 23.95f}, true},  {{12, 9}, {33.5f, 5}, true},
      {{4, 15}, {20, 15}, false},      {{20, 25}, {20, 15}, false},   {{20, 15}, {34, 15}, false},
      {{20, 15}, {20, 24}, false},     {{20, 15}, {4.9f, 15}, false}, {{20, 15}, {20, 4.5f}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at.x << ", " << c.at.y << " over " << c.over.x << ", "
                                    << c.over.y);
    const std::optional<float> score = PatchCorrelation(a.plane(0), c.at, b.plane(0), c.over);
    ASSERT_EQ(score.has_value(), c.fits);
    // For a refused pair the naive version would read outside the image, so the comparison stops
    // here.
    if (!score) continue;
    const double expected =
        NaiveCorrelation(Around(a.plane(0), c.at.x, c.at.y), Bilinear(b.plane(0), c.over));
    // Between the pixels, the weights are whole sixteenths.
    EXPECT_NEAR(*score, expected,
                c.over.x == std::floor(c.over.x) && c.over.y == std::floor(c.over.y) ? 1e-6 : 0.02);
    // A patch without contrast has no correlation, whichever side it is on, so the result is empty
    // rather than a number.
    EXPECT_FALSE(PatchCorrelation(a.plane(0), c.at, flat.plane(0), c.over));
    EXPECT_FALSE(PatchCorrelation(flat.plane(0), c.at, b.plane(0), c.over));
  }
  EXPECT_FLOAT_EQ(*PatchCorrelation(a.plane(0), {20, 15}, a.plane(0), {20, 15}), 1);
}

// The best of the naive correlations along the line, refined by the parabola through it and its neighbours.
std::optional<LineMatch> NaiveBest(Plane<const uint8_t> a, Pixel at, Plane<const uint8_t> b, bool along_rows,
                                   int reach) {
  // The search moves along one axis of b while the other coordinate stays at that of the patch in
  // a. Whether the patch fits in a is not checked here, so the caller has to pick such a centre.
  const int centre = along_rows ? at.x : at.y, across = along_rows ? at.y : at.x;
  const int extent = along_rows ? b.width : b.height, breadth = along_rows ? b.height : b.width;
  if (across < kHalf || across >= breadth - kHalf) return std::nullopt;
  std::vector<double> scores;
  // Both ends are cut to places where a whole patch fits. For centre 8, reach 9 and extent 61 the
  // places run from 5 to 17, not from -1.
  const int first = std::max(centre - reach, kHalf);
  for (int place = first; place <= std::min(centre + reach, extent - 1 - kHalf); ++place) {
    scores.push_back(NaiveCorrelation(Around(a, at.x, at.y),
                                      along_rows ? Around(b, place, across) : Around(b, across, place)));
  }
  if (scores.empty()) return std::nullopt;
  // Among equal scores the first place wins.
  const size_t best = std::ranges::max_element(scores) - scores.begin();
  double refined = 0;
  // A peak at either end of the scores lacks a neighbour and stays at its whole-pixel place.
  if (best > 0 && best + 1 < scores.size()) {
    // Scores of 0.6, 0.9 and 0.8 give a bend of -0.4 and a shift of 0.5 * -0.2 / -0.4 = 0.25,
    // toward the higher neighbour. Without a negative bend there is no peak to refine.
    const double bend = scores[best - 1] - 2 * scores[best] + scores[best + 1];
    if (bend < 0) refined = std::clamp(0.5 * (scores[best - 1] - scores[best + 1]) / bend, -0.5, 0.5);
  }
  // The index is cast to int because unsigned arithmetic would wrap for a place before the centre.
  // With first 5, index 1 and centre 8 the offset is -2 before refinement.
  return LineMatch{static_cast<float>(first + static_cast<int>(best) - centre + refined),
                   static_cast<float>(scores[best])};
}

TEST(PatchCorrelation, TheBestAlongALineIsTheNaiveOne) {
  // Lines long and short, cut by either end of the image, across and down.
  const TestImage a = TestImage::Noise(kGray, 61, 47, 2, 3), b = TestImage::Noise(kGray, 61, 47, 7, 4);
  struct Case {
    Pixel at;
    bool along_rows;
    int reach;
  };
  // Reach 0 leaves a single score and so no refinement. The centre (30, 5) lies on the first row
  // where a patch fits, and (54, 40) searched downwards is cut at 41 in a height of 47.
  const Case kCases[] = {{{30, 20}, true, 15},  {{30, 20}, true, 40}, {{8, 20}, true, 9},
                         {{52, 41}, true, 7},   {{30, 20}, true, 0},  {{30, 20}, false, 15},
                         {{30, 20}, false, 40}, {{6, 8}, false, 3},   {{54, 40}, false, 30},
                         {{30, 5}, true, 4},    {{30, 20}, true, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at.x << ", " << c.at.y
                                    << (c.along_rows ? " along the row" : " down the column") << ", reach "
                                    << c.reach);
    const std::optional<LineMatch> best = BestAlongLine(a.plane(0), c.at, b.plane(0), c.along_rows, c.reach);
    const std::optional<LineMatch> expected = NaiveBest(a.plane(0), c.at, b.plane(0), c.along_rows, c.reach);
    ASSERT_TRUE(best && expected);
    EXPECT_NEAR(best->offset, expected->offset, 1e-5);
    EXPECT_FLOAT_EQ(best->score, expected->score);
  }
}

// A copy of the image whose content has moved by (dx, dy), wrapping round.
TestImage Moved(const TestImage& image, int dx, int dy) {
  const Plane<const uint8_t> from = image.plane(0);
  TestImage moved(kGray, from.width, from.height, 3);
  for (int y = 0; y < from.height; ++y) {
    for (int x = 0; x < from.width; ++x) {
      // Adding the size before the remainder keeps the index from going negative, as long as the
      // shift is no larger than the image.
      moved.plane(0).at(x, y) =
          from.at((x - dx + from.width) % from.width, (y - dy + from.height) % from.height);
    }
  }
  return moved;
}

TEST(PatchCorrelation, ALineFindsAMovedPatchAndNothingWhereNoneFits) {
  const TestImage a = TestImage::Noise(kGray, 64, 48, 1, 5);
  for (const bool along_rows : {true, false}) {
    SCOPED_TRACE(along_rows ? "along the row" : "down the column");
    // The patch from (30, 20) now sits at (23, 20) or (30, 25), within the reach of 16 and clear
    // of the wrapped edge.
    const TestImage moved = along_rows ? Moved(a, -7, 0) : Moved(a, 0, 5);
    const std::optional<LineMatch> on = BestAlongLine(a.plane(0), {30, 20}, moved.plane(0), along_rows, 16);
    ASSERT_TRUE(on);
    EXPECT_FLOAT_EQ(on->score, 1);
    // The refinement may move a perfect match by up to half a pixel, hence the wide tolerance.
    EXPECT_NEAR(on->offset, along_rows ? -7 : 5, 0.5);
    // Searching the other axis never passes over the moved patch, so only chance likeness is left.
    const std::optional<LineMatch> off = BestAlongLine(a.plane(0), {30, 20}, moved.plane(0), !along_rows, 16);
    ASSERT_TRUE(off);
    EXPECT_LT(off->score, 0.9);
  }

  const TestImage flat(kGray, 64, 48, 1);
  FillPlane(flat.plane(0), 200);
  // Contrast missing from either image leaves no score along the whole line, and so no match.
  EXPECT_FALSE(BestAlongLine(a.plane(0), {30, 25}, flat.plane(0), true, 16));
  EXPECT_FALSE(BestAlongLine(flat.plane(0), {30, 25}, a.plane(0), true, 16));
  // Column 4 is too near the left edge for the patch itself, and row 43 too near the bottom of a
  // height of 48.
  EXPECT_FALSE(BestAlongLine(a.plane(0), {4, 25}, a.plane(0), true, 16));
  EXPECT_FALSE(BestAlongLine(a.plane(0), {30, 43}, a.plane(0), true, 16));
  // The row through the patch's centre lies too low in the other image for a patch around it.
  EXPECT_FALSE(BestAlongLine(a.plane(0), {30, 25}, a.plane(0).Window(0, 0, 64, 30), true, 16));
}

}  // namespace
}  // namespace zeltora
