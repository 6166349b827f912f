/*
 * Checks feature tracking from the bottom up: pyramid levels and derivatives, the sums over one
 * window, the tracker itself, and the pairing of points between the main and auxiliary images. The
 * lower stages are compared with slow, direct versions of their formulas on noise. The upper ones
 * run on pictures of a textured wall moved by a known shift, so the right answer is the start plus
 * that shift. The last tests also depend on TrackingState, which carries the previous images, the
 * kept points and the redetect flag from one call to the next.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "stereo/recalib/feature_tracking.h"
#include "stereo/recalib/lk_window.h"
#include "stereo/recalib/pyramid.h"
#include "support/stereo_scene.h"

namespace zeltora {
namespace {

using test::TestImage;
using testing::Each;
using testing::ElementsAre;

// The wall of a scene, moved by so many pixels.
TestImage Wall(ImageSize size, Point2f shift = {}) {
  test::StereoScene scene(size.width, size.height);
  scene.texel = 2;
  // The camera moves against the wanted shift. A pixel at depth 2000 spans 2000 / fx, so a shift
  // of 4 pixels takes a move of 8000 / fx.
  scene.position = {-shift.x * 2000 / scene.main.fx, -shift.y * 2000 / scene.main.fy, 0};
  return scene.RenderMain(kGray, 3);
}

PointList Grid(ImageSize size, int margin, int step) {
  PointList points;
  for (int y = margin; y < size.height - margin; y += step) {
    for (int x = margin; x < size.width - margin; x += step)
      points.push_back({x + 0.25f, static_cast<float>(y)});
  }
  return points;
}

// Runs the tracker once in its constructor and keeps what it wrote. Status starts at 9 and error
// at -1, so a test can tell an entry that was left alone from one that was set.
struct Tracked {
  Tracked(const TestImage& from, const TestImage& to, const PointList& starts, const LkParams& params = {},
          WorkerPool* pool = nullptr, PointList guesses = {})
      : points(std::move(guesses)), status(starts.size(), 9), error(starts.size(), -1) {
    // The array is both input and output: it holds the guesses when the flags ask for them.
    // Without guesses it starts as zeros, which a refused call leaves in place.
    points.resize(starts.size());
    result = Track_PyramidalLK(pool, {}, from.plane(0), to.plane(0),
                               {starts, points.data(), status.data(), error.data()}, params);
  }

  PointList points;
  std::vector<uint8_t> status;
  std::vector<float> error;
  StatusCode result;
};

int Mirrored(Plane<const uint8_t> image, int x, int y) {
  // Reflects about the edge pixel without repeating it. For size 7, index -2 becomes 2 and index 8
  // becomes 6 - |6 - 8| = 4. One reflection at either end is enough for the borders used here.
  const auto fold = [](int i, int size) { return size - 1 - std::abs(size - 1 - std::abs(i)); };
  return image.at(fold(x, image.width), fold(y, image.height));
}

TEST(Pyramid, LevelsAndDerivativesMatchTheirFormulas) {
  // Borders of eight columns and more are mirrored in runs of eight.
  struct Case {
    ImageSize size;
    int border;
  };
  for (const auto& [size, border] :
       {Case{{7, 8}, 3}, {{33, 21}, 3}, {{50, 9}, 3}, {{40, 20}, 8}, {{50, 30}, 11}, {{41, 37}, 17}}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", border " << border);
    const TestImage image = TestImage::Noise(kGray, size.width, size.height, 2);
    Pyramid pyramid;
    ASSERT_TRUE(pyramid.Allocate({}, size, {border, border}, 1));
    ASSERT_EQ(Pyr_Build(nullptr, image.plane(0), pyramid), kOk);
    const Plane<const uint8_t> half = pyramid.level(1);
    const BorderedShape shape = DerivativeShape({half.width, half.height}, {border, border});
    // The filler shows up if padding fails to write the border, where zeros are expected.
    std::vector<int16_t> block(shape.elements(), 99);
    const Plane<int16_t> derivatives = shape.Interior(block.data());
    Lk_Scharr(nullptr, half, derivatives);
    Lk_PadDerivatives(derivatives, shape.border);

    for (int y = -border; y < half.height + border; ++y) {
      for (int x = -border; x < half.width + border; ++x) {
        // The binomial weights add up to 16 * 16 = 256, so starting at 128 makes the later shift
        // by 8 round to nearest.
        int blurred = 128, dx = 0, dy = 0;
        const bool inside = x >= 0 && y >= 0 && x < half.width && y < half.height;
        constexpr int kBinomial[] = {1, 4, 6, 4, 1};
        for (int i = 0; inside && i < 25; ++i) {
          blurred += kBinomial[i % 5] * kBinomial[i / 5] *
                     Mirrored(image.plane(0), 2 * x + i % 5 - 2, 2 * y + i / 5 - 2);
        }
        for (int k = -1; inside && k <= 1; ++k) {
          dx += (k ? 3 : 10) * (Mirrored(half, x + 1, y + k) - Mirrored(half, x - 1, y + k));
          dy += (k ? 3 : 10) * (Mirrored(half, x + k, y + 1) - Mirrored(half, x + k, y - 1));
        }
        // Outside the level the image continues as a mirror, but the derivatives are zero. They
        // are stored interleaved, dx in the even columns and dy in the odd ones.
        ASSERT_EQ(half.at(x, y), inside ? blurred >> 8 : Mirrored(half, x, y)) << x << " " << y;
        ASSERT_EQ(std::pair(+derivatives.at(2 * x, y), +derivatives.at(2 * x + 1, y)), std::pair(dx, dy));
      }
    }
  }
}

TEST(LkWindow, SumsMatchTheirFormulas) {
  const ImageSize window = {11, 5};
  const TestImage image = TestImage::Noise(kGray, 40, 12);
  // A Scharr sum reaches 16 * 255 = 4080 at most, so these values cover its full range. Two values
  // per pixel make 80 columns for an image 40 wide.
  const std::vector<int16_t> pairs = test::Random().Ints<int16_t>(80 * 12, -4080, 4080);
  const Plane<const int16_t> derivatives = {pairs.data(), 80, 12, 80};
  // The weights at a quarter right and half down, and at half right, in eighths.
  const auto weigh = [](auto plane, int x, int y, int step, std::array<int, 4> w, double scale) {
    const int sum = w[0] * plane.at(x, y) + w[1] * plane.at(x + step, y) + w[2] * plane.at(x, y + 1) +
                    w[3] * plane.at(x + step, y + 1);
    return std::floor(sum * scale / 8 + 0.5);
  };
  std::array<double, 5> expected{};
  for (int i = 0; i < 55; ++i) {
    const int x = 2 + i % 11, y = 3 + i / 11;
    const double dx = weigh(derivatives, 2 * x, y, 2, {3, 1, 3, 1}, 1),
                 dy = weigh(derivatives, 2 * x + 1, y, 2, {3, 1, 3, 1}, 1);
    // The origins (2.25, 3.5) and (7.5, 4) lie 5 columns and 1 row apart in whole pixels, which
    // leaves the fractions to the weights. Image samples keep five extra bits, hence 32;
    // derivatives keep none.
    const double change = weigh(image.plane(0), x + 5, y + 1, 1, {4, 4, 0, 0}, 32) -
                          weigh(image.plane(0), x, y, 1, {3, 1, 3, 1}, 32);
    const double terms[] = {dx * dx, dx * dy, dy * dy, change * dx, change * dy};
    for (int k = 0; k < 5; ++k) expected[k] += terms[k] / (1 << 20);
  }

  std::vector<int16_t> storage(LkWindow::StorageElements(window));
  LkWindow sampled(window, storage.data());
  // Capture has to come first, since Mismatch compares the second image with the window captured
  // here.
  const GradientMatrix a = sampled.Capture(image.plane(0), derivatives, WindowOrigin({2.25f, 3.5f}));
  const Point2f b = sampled.Mismatch(image.plane(0), WindowOrigin({7.5f, 4}));
  EXPECT_THAT((std::array<double, 5>{a.xx, a.xy, a.yy, b.x, b.y}),
              testing::Pointwise(testing::DoubleNear(1e-4), expected));
}

TEST(Tracker, FindsAShiftAloneOrOnAPool) {
  const ImageSize size = {203, 150};
  const PointList starts = Grid(size, 35, 19);
  const WorkerPoolPtr pool(WorkerPool_Create(nullptr, 2));
  const TestImage before = Wall(size);
  for (const auto& [shift, tolerance] : {std::pair{Point2f{3, 0}, 0.05}, {{-12.4f, 6.7f}, 0.2}}) {
    const TestImage after = Wall(size, shift);
    const Tracked alone(before, after, starts);
    ASSERT_EQ(alone.result, kOk);
    EXPECT_THAT(alone.status, Each(1));
    for (size_t i = 0; i < starts.size(); ++i)
      EXPECT_LT(Length(alone.points[i] - starts[i] - shift), tolerance) << i;
    // Splitting the work over a pool must not change a single bit of the positions.
    EXPECT_EQ(Tracked(before, after, starts, {}, pool.get()).points, alone.points);
  }

  // With one level and a small window a shift of 60 pixels is out of reach, so the result depends
  // on the guess, which is one pixel off in each axis.
  const LkParams guided = {
      .window = {17, 7}, .max_level = 0, .flags = kLkUseInitialGuess | kLkReportEigenvalue};
  const Tracked far(before, Wall(size, {60, 0}), {{50, 70}}, guided, pool.get(), {{109, 71}});
  EXPECT_LT(Length(far.points[0] - Point2f{110, 70}), 0.05);
  EXPECT_GT(far.error[0], 1e-4);
}

TEST(Tracker, LosesPointsOutsideOrWithoutTexture) {
  const TestImage image = Wall({120, 100});
  FillPlane(image.plane(0).Window(40, 40, 20, 20), 50);
  const Tracked tracked(image, image,
                        {{-200, 40}, {50, 50}, {0, 0}, {119, 99}, {123, 50}, {INFINITY, 1e30f}});
  // Points far outside are lost with an error of 0. The one in the middle of the flat square is
  // lost too, but its error is not written. Corners of the image still track.
  EXPECT_THAT(tracked.status, ElementsAre(0, 0, 1, 1, 0, 0));
  EXPECT_THAT(tracked.error, ElementsAre(0, -1, -1, -1, 0, 0));
  EXPECT_EQ(Tracked(image, image, {{NAN, NAN}}).result, kOk);
}

TEST(Tracker, RefusesWhatItCannotTrack) {
  const TestImage image = Wall({100, 80});
  EXPECT_EQ(Tracked(image, image, {}, {.max_level = 0}).result, kInvalidArgument);
  // A bad window or level count is refused before the status is touched, so the 9 remains. The
  // other two cases, the default parameters among them, fail on this 100 by 80 image only after
  // the status was set to 1.
  for (const auto& [params, status] :
       {std::pair{LkParams{.window = {2, 11}}, 9}, {{.max_level = -1}, 9}, {{}, 1}, {{.max_level = 8}, 1}}) {
    const Tracked tracked(image, image, {{50, 40}}, params);
    EXPECT_EQ(tracked.result, kInvalidArgument);
    EXPECT_THAT(tracked.status, ElementsAre(status));
    EXPECT_THAT(tracked.points, ElementsAre(Point2f{}));
  }
}

TEST(Features, OnlyPairsThatBothDirectionsConfirmAreKept) {
  const ImageSize size = {320, 120};  // the tolerance is half a pixel
  const TestImage main = Wall(size), aux = Wall(size, {-4, 0});
  TrackingState state;
  state.pPoolOuter.reset(WorkerPool_Create(nullptr, 2));
  state.pPoolAux.reset(WorkerPool_Create(nullptr, 2));
  // The points sit around the centre (160, 60) to pin down the quadrants, counted left to right
  // and then down. Column 160 belongs to the right half and 159 to the left; row 60 belongs to the
  // lower half and 59 to the upper.
  PointPairs candidates = {{{30, 30}, {60, 59}, {160, 30}, {159, 60}, {200, 90}, {250, 80}, {280, 40}}, {}};
  const auto screen = [&] {
    std::pair<MatchSet, QuadrantCounts> result{};
    const bool valid =
        Track_ForwardBackward(state, main.plane(0), aux.plane(0), candidates, &result.first, &result.second);
    // Six pairs are the least that count as a valid set.
    EXPECT_EQ(valid, result.first.pairs.count() > 5);
    return result;
  };
  EXPECT_THAT(screen().second, ElementsAre(2, 2, 1, 2));

  candidates = screen().first.pairs;
  // Moving an auxiliary point by 0.4 is within the tolerance, by 0.6 is not. The last point drops
  // out of the upper right quadrant, and the first one follows from the upper left once its offset
  // grows to 0.6.
  candidates.aux[0].y += 0.4f;
  candidates.aux[6].x += 0.6f;
  EXPECT_THAT(screen().second, ElementsAre(2, 1, 1, 2));
  candidates.aux[0].y += 0.2f;
  EXPECT_THAT(screen().second, ElementsAre(1, 1, 1, 2));
  candidates = {};
  EXPECT_THAT(screen().second, Each(0));
}

// A block of the auxiliary image shows what lies 12 rows lower in the main one, as another repeat of a
// pattern would. Its pair passes the round trip; it is dropped where the baseline says that rows must agree.
TEST(Features, PairsThatStandApartAcrossTheBaselineAreDropped) {
  const ImageSize size = {320, 240};
  const TestImage main = Wall(size), aux = Wall(size);
  for (int y = 110; y < 210; ++y) {
    for (int x = 190; x < 290; ++x) aux.plane(0).at(x, y) = main.plane(0).at(x, y + 12);
  }
  const Point2f repeat = {240, 160};
  PointList elsewhere = Grid(size, 40, 40);
  // Grid points near the copied block would see its edge or its shifted rows, so only those well
  // away from it serve as honest matches.
  std::erase_if(elsewhere, [&](Point2f p) { return Length(p - repeat) < 60; });
  PointPairs candidates = {elsewhere, elsewhere};
  candidates.main.push_back(repeat);
  candidates.aux.push_back(repeat - Point2f{0, 12});
  for (const bool horizontal : {true, false}) {
    TrackingState state;
    state.horizontal_baseline = horizontal;
    MatchSet set;
    QuadrantCounts quadrants{};
    ASSERT_TRUE(Track_ForwardBackward(state, main.plane(0), aux.plane(0), candidates, &set, &quadrants));
    // Order is preserved, so dropping the repeat, which was added last, leaves exactly the grid
    // points.
    EXPECT_EQ(set.pairs.main, horizontal ? elsewhere : candidates.main) << horizontal;
    EXPECT_EQ(quadrants[0] + quadrants[1] + quadrants[2] + quadrants[3], set.pairs.main.size()) << horizontal;
  }
}

TEST(Features, DetectionGathersAttemptsAndLaterFramesFollow) {
  const ImageSize size = {360, 120};
  const TestImage dotted(kGray, size.width, size.height);
  FillPlane(dotted.plane(0), 0);
  TrackingState state;
  PointPairs candidates;
  EXPECT_FALSE(Rectifier_DetectAndTrack(state, dotted.plane(0), dotted.plane(0), &candidates));
  EXPECT_TRUE(state.u64Redetect);
  for (int i = 0; i < 20; ++i) dotted.plane(0).at(10 + 16 * i, 30) = 255;
  EXPECT_TRUE(Rectifier_DetectAndTrack(state, dotted.plane(0), dotted.plane(0), &candidates));
  // Twenty dots yield forty candidates, and a successful detection clears the flag, so the next
  // call follows the kept points instead of detecting again.
  EXPECT_EQ(candidates.aux.size(), 40u);
  EXPECT_FALSE(state.u64Redetect);

  for (GrayImagePtr* previous : {&state.pPrevMain, &state.pPrevAux}) {
    previous->reset(GrayImage_Create(size.width, size.height, size.width, kGray));
    GrayImage_Copy(Wall(size).get(), previous->get());
  }
  // The first point of each image is followed normally. The second shows the limits: (-300, 400)
  // is brought to the nearest corner (0, 119), while NaN ends up at the far corner (359, 119).
  state.kept = {{{100, 50}, {-300, 400}}, {{200, 70}, {NAN, NAN}}};
  ASSERT_TRUE(Rectifier_DetectAndTrack(state, Wall(size, {2, 1}).plane(0), Wall(size, {-3, 0}).plane(0),
                                       &candidates));
  EXPECT_LT(Length(candidates.main[0] - Point2f{102, 51}), 0.05);
  EXPECT_LT(Length(candidates.aux[0] - Point2f{197, 70}), 0.05);
  EXPECT_EQ(candidates.main[1], (Point2f{0, 119}));
  EXPECT_EQ(candidates.aux[1], (Point2f{359, 119}));
}

}  // namespace
}  // namespace zeltora
