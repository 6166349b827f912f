/*
 * Runs the rectifier on rendered stereo scenes and checks its images, disparity range, correction
 * and status codes. A Rig is built from the calibration that the rectifier believes; where it is
 * then fed frames of a Knocked scene, the correction has to come from the matches in the images.
 * State carries over between calls on one Rig: the tracked matches, the correction, the tables and
 * the frame count, so the order of updates within a test matters. Other tests call the warps, the
 * match check and the disparity range directly.
 */
#include "stereo/rectify/rectifier.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "stereo/rectify/disparity_range.h"
#include "stereo/rectify/rectifier_state.h"
#include "support/faults.h"
#include "support/stereo_scene.h"

namespace zeltora {
namespace {

using enum RectifierStatus;
using test::StereoScene;
using test::TestImage;
using testing::Each;

constexpr double kHalfDegree = 0.5 * std::numbers::pi / 180;

// A rectifier with its outputs.
struct Rig {
  Rig(std::array<float, 38> calibration, ImageSize frame, ImageSize working, RectifierConfig config = {})
      : size(working) {
    // The array is a by-value parameter, so this pointer is good just until the constructor
    // returns; Init has to take what it needs before that.
    config.pfCalib = calibration.data();
    config.i32MainWidth = config.i32AuxWidth = frame.width;
    config.i32MainHeight = config.i32AuxHeight = frame.height;
    config.i32Width = size.width;
    config.i32Height = size.height;
    created = Rectifier_Init(&rectifier, &config);
  }
  Rig(const StereoScene& believed, int factor, const RectifierConfig& config = {})
      : Rig(believed.RectifierValues(), {believed.main.width, believed.main.height},
            {believed.main.width / factor, believed.main.height / factor}, config) {}
  // A failed Init leaves the pointer null, and release is called all the same. The Rig owns its
  // rectifier, so copying one would release it twice.
  ~Rig() { Rectifier_Release(&rectifier); }

  RectifierStatus Update(const TestImage& main, const TestImage& aux) {
    const PlanarImage yuv = {kYuv24, size.width, size.height, {colour.view().data}, {3 * size.width}};
    return Rectifier_Update(rectifier, main.get(), aux.get(), &yuv, left.view().data, right.view().data, &min,
                            &max);
  }
  RectifierStatus Update(const StereoScene& scene, PixelFormat format = kNv21, int padding = 0) {
    return Update(scene.RenderMain(format, padding), scene.RenderAux(format, padding));
  }

  // Stays ahead of the planes: members are initialised in declaration order, and the planes take
  // their dimensions from it.
  ImageSize size;
  Rectifier* rectifier = nullptr;
  RectifierStatus created;
  test::TestPlane colour{3 * size.width, size.height};
  test::TestPlane left{size.width, size.height};
  test::TestPlane right{size.width, size.height};
  int32_t min = 0;
  int32_t max = 0;
};

StereoScene TwoDepths(int width, int height) {
  StereoScene scene(width, height);
  // Depth 640 fills the middle 40 percent of the width and half the height; the rest is at 2560.
  // The two also differ in U and V, so a colour tells which plane a pixel shows.
  scene.planes = {{.depth = 2560, .u = 90, .v = 200},
                  {.depth = 640, .left = 0.3, .top = 0.25, .right = 0.7, .bottom = 0.75, .u = 30, .v = 60}};
  scene.main.radial = {0.08, -0.03, 0};
  scene.aux.radial = {0.05, 0.01, 0};
  return scene;
}

// The rig after a knock that its calibration knows nothing of.
StereoScene Knocked(StereoScene scene) {
  scene.rotation[0] += kHalfDegree;
  scene.rotation[2] += kHalfDegree;
  scene.aux.fx *= 1.01;
  scene.aux.fy *= 1.01;
  return scene;
}

// Matches on one line have no offset across the baseline: y for a horizontal one, x for a vertical
// one. An even count takes the upper of the two middle values, and with no matches the call to at
// throws.
float MedianOffsetAcross(const PointPairs& pairs, bool horizontal) {
  std::vector<float> offsets;
  for (int i = 0; i < pairs.count(); ++i) {
    const Point2f offset = pairs.main[i] - pairs.aux[i];
    offsets.push_back(std::abs(horizontal ? offset.y : offset.x));
  }
  std::ranges::sort(offsets);
  return offsets.at(offsets.size() / 2);
}

// The mean difference of two planes inside a window, with the second moved back by `shift`.
double Difference(Plane<const uint8_t> a, Plane<const uint8_t> b, std::array<int, 4> window,
                  ImageSize shift) {
  // No bounds are checked here, so callers keep the shifted window inside both planes: columns 120
  // to 199 with shifts of 0 to 19 read columns 101 to 199 of the second.
  const auto [left, top, width, height] = window;
  double sum = 0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x)
      sum += std::abs(a.at(x, y) - b.at(x - shift.width, y - shift.height));
  }
  return sum / (width * height);
}

TEST(Rectifier, RecalibrationPutsMatchesOnOneLine) {
  for (const auto& baseline : {std::array<double, 3>{-20, 0, 0}, {20, 0, 0}, {0, -20, 0}}) {
    SCOPED_TRACE(testing::PrintToString(baseline));
    StereoScene believed = TwoDepths(960, 540);
    believed.translation = baseline;
    believed.rotation = {0.01, -0.02, 0.015};
    StereoScene scene = Knocked(believed);
    Rig rig(believed, 2);
    const bool horizontal = baseline[1] == 0;
    for (int frame = 0; frame < 3; ++frame) {
      scene.position = {3.0 * frame, -2.0 * frame, 0};
      ASSERT_EQ(rig.Update(scene), kSuccess);
      const PointPairs& matches = rig.rectifier->tracking.kept;
      ASSERT_FALSE(rig.rectifier->tracking.u64Redetect);
      EXPECT_GT(matches.count(), 60);
      // Before the correction the matches must be clearly off, or the next expectation could pass
      // without any recalibration.
      EXPECT_GT(MedianOffsetAcross(matches, horizontal), 0.8);
      EXPECT_LT(MedianOffsetAcross(Recalib_MapMatchedPoints(matches, rig.rectifier->adCorr), horizontal),
                0.3);
    }
    // The planes lie 384 * 20 * (1 / 640 - 1 / 2560) = 9 pixels apart; each bound has 2 of slack.
    EXPECT_NEAR(rig.max - rig.min, 12, 2);
    // A baseline of -20 gives positive disparities, ideally 384 * 20 / 2560 = 3 for the far plane
    // and 12 for the near one, so the minimum is the end nearer zero; a baseline of 20 mirrors
    // this.
    EXPECT_EQ(std::abs(rig.min) < std::abs(rig.max), baseline[0] + baseline[1] < 0);
  }
}

TEST(Rectifier, OutputsShowTheSameRowsAndTheMainColours) {
  const StereoScene believed = TwoDepths(640, 480);
  Rig rig(believed, 2);
  // One rectifier for all: its tables must follow the format and the pitch.
  for (const auto& [format, padding] :
       {std::pair{kNv21, 0}, {kNv21, 24}, {kNv12, 24}, {kYv12, 7}, {kGray, 0}}) {
    SCOPED_TRACE(testing::Message() << format << " " << padding);
    // Clears the last format's picture, which could otherwise pass for this one's.
    FillPlane(rig.left.view(), 0);
    ASSERT_EQ(rig.Update(Knocked(believed), format, padding), kSuccess);

    std::pair<double, int> best = {255, 0};
    // The window lies on the near plane, whose ideal disparity is 256 * 20 / 640 = 8, well within
    // the shifts tried. The smallest difference must occur at dy = 0, or the two outputs do not
    // share their rows.
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = 0; dx < 20; ++dx)
        best =
            std::min(best, {Difference(rig.left.view(), rig.right.view(), {120, 80, 80, 80}, {dx, dy}), dy});
    }
    EXPECT_LT(best.first, 5);
    EXPECT_EQ(best.second, 0);

    const auto pixel = [&](int x, int y) { return test::Samples(rig.colour.view().Window(3 * x, y, 3, 1)); };
    const bool gray = format == kGray;
    // The centre shows the near plane's U and V, 30 and 60, and (21, 13) the far plane's. A gray
    // frame has no colour, so both read the neutral 128.
    EXPECT_THAT(pixel(160, 120),
                testing::ElementsAre(rig.left.view().at(160, 120), gray ? 128 : 30, gray ? 128 : 60));
    EXPECT_THAT(pixel(21, 13),
                testing::ElementsAre(rig.left.view().at(21, 13), gray ? 128 : 90, gray ? 128 : 200));
  }
}

// Every 4 x 4 box of a checkerboard holds 8 white pixels; the bilinear samples of an ideal camera fall within
// a hundredth of a pixel of pixels.
TEST(Rectifier, CalibrationWarpSamplesInTheGivenMode) {
  TestImage board(kGray, 64, 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) board.plane(0).at(x, y) = (x + y) % 2 ? 255 : 0;
  }
  Rig rig(StereoScene(64, 48), 1);
  Rectifier& rectifier = *rig.rectifier;
  for (const RemapMode mode : {RemapMode::kBox, RemapMode::kBilinear}) {
    Rectifier_WarpCalib(rectifier, {*board, *board}, mode);
    for (const RectifierView* view : {&rectifier.main, &rectifier.aux}) {
      const std::vector<uint8_t> rectified = test::Samples(LumaPlane(*view->pRect));
      if (mode == RemapMode::kBox) {
        // The mean 8 * 255 / 16 = 127.5 is cut to 127.
        EXPECT_THAT(rectified, Each(127));
      } else {
        EXPECT_THAT(rectified, Each(testing::AnyOf(testing::Le(2), testing::Ge(253))));
      }
    }
  }
}

// Two ideal cameras of one calibration see a frame alike.
TEST(Rectifier, CorrectedWarpWritesTheAuxiliaryColours) {
  const TestImage frame = TestImage::Noise(kNv21, 64, 48);
  Rig rig(StereoScene(64, 48), 1);
  const auto yuv = [](const test::TestPlane& plane) {
    return PlanarImage{kYuv24, 64, 48, {plane.view().data}, {3 * 64}};
  };
  const auto gray = [](const test::TestPlane& plane) {
    return PlanarImage{kGray, 64, 48, {plane.view().data}, {64}};
  };
  const test::TestPlane colours[] = {{3 * 64, 48}, {3 * 64, 48}}, lumas[] = {{64, 48}, {64, 48}};
  const PlanarImage images[] = {yuv(colours[0]), gray(lumas[0]), yuv(colours[1]), gray(lumas[1])};
  for (const bool corrected : {true, false}) {
    // A value of 1 everywhere would make the two cameras' planes equal without any warp, so the
    // last expectation asks for some other value.
    for (const test::TestPlane& plane : {colours[0], colours[1], lumas[0], lumas[1]})
      FillPlane(plane.view(), 1);
    const WarpOutputs outputs = {&images[0], &images[1], &images[2], &images[3]};
    (corrected ? Rectifier_WarpCorrected : Rectifier_WarpCorrTables)(*rig.rectifier, {*frame, *frame},
                                                                     outputs);
    EXPECT_EQ(test::Samples(colours[1].view()), test::Samples(colours[0].view()));
    EXPECT_EQ(test::Samples(lumas[1].view()), test::Samples(lumas[0].view()));
    EXPECT_THAT(test::Samples(colours[0].view()), testing::Contains(testing::Ne(1)));
  }
}

TEST(Rectifier, WarpBringsARectifiedPlaneBackToTheFrame) {
  StereoScene scene(320, 240);
  scene.texel = 4;
  scene.main.radial = {0.3, 0, 0};
  Rig rig(scene, 1, {.u32RemapMode = RemapMode::kBilinear});
  const TestImage frame = scene.RenderMain(kGray);
  rig.Update(frame, scene.RenderAux(kGray));
  // Radial distortion grows with the distance from the centre, so a window near the corner shows
  // it where the middle would not.
  const std::array<int, 4> off_centre = {20, 20, 60, 60};
  ASSERT_GT(Difference(frame.plane(0), rig.left.view(), off_centre, {}), 8);

  const test::TestPlane back(320, 240);
  EXPECT_EQ(Rectifier_Warp(rig.rectifier, rig.left.view().data, back.view().data, WarpTables::kSpare),
            kSuccess);
  // The spare tables are accepted, yet the plane keeps the bytes it was made with.
  EXPECT_THAT(test::Samples(back.view()), Each(test::kPoison));
  EXPECT_EQ(Rectifier_Warp(rig.rectifier, rig.left.view().data, back.view().data, WarpTables::kBackToFrame),
            kSuccess);
  EXPECT_LT(Difference(frame.plane(0), back.view(), off_centre, {}), 2.5);
}

TEST(Rectifier, FailedUpdateWritesItsOutputsAndRestarts) {
  const StereoScene scene = TwoDepths(320, 240);
  TestImage flat(kNv21, 320, 240);
  FillPlane(flat.plane(0), 77);
  Rig rig(scene, 1);
  // A failure with no good frame before it must replace the 5 by 0 at both ends; once an update
  // has succeeded, a failure reports that update's range again.
  rig.min = rig.max = 5;
  EXPECT_EQ(rig.Update(flat, flat), kCorrectionReset);
  EXPECT_THAT(test::Samples(rig.left.view()), Each(77));
  EXPECT_THAT(test::Samples(rig.right.view()), Each(77));
  EXPECT_EQ(std::pair(rig.min, rig.max), std::pair(0, 0));

  // With the detection called off there is nothing to follow.
  Rectifier_ResetHomography(rig.rectifier, false);
  // This failure also switches the detection back on, without which the next update could not
  // succeed.
  EXPECT_EQ(rig.Update(scene), kCorrectionReset);

  ASSERT_EQ(rig.Update(Knocked(scene)), kSuccess);
  const std::pair range(rig.min, rig.max);
  // The reset itself leaves the correction in place; the failed update after it puts the default
  // back.
  Rectifier_ResetHomography(rig.rectifier, false);
  EXPECT_NE(rig.rectifier->adCorr, HomographyPair());
  rig.min = rig.max = 0;
  EXPECT_EQ(rig.Update(flat, flat), kCorrectionReset);
  EXPECT_EQ(std::pair(rig.min, rig.max), range);
  EXPECT_EQ(rig.rectifier->adCorr, HomographyPair());
  EXPECT_TRUE(rig.rectifier->tracking.u64Redetect);
}

TEST(Rectifier, BuildsItsTablesEvenIfTheFirstUpdateWantedNoOutput) {
  const TestImage noise = TestImage::Noise(kNv12, 64, 48);
  Rig fresh(StereoScene(64, 48), 1);
  Rig used(StereoScene(64, 48), 1);
  // The first call has nowhere to write, so a rectifier that noted its tables as built at this
  // point would warp the second frame differently from a fresh one.
  Rectifier_Update(used.rectifier, noise.get(), noise.get(), nullptr, nullptr, nullptr, &used.min, &used.max);
  EXPECT_EQ(used.Update(noise, noise), fresh.Update(noise, noise));
  EXPECT_EQ(test::Samples(used.right.view()), test::Samples(fresh.right.view()));
}

TEST(Rectifier, SurvivesUselessFramesAndCalibrations) {
  const auto filled = [](float value) {
    std::array<float, 38> values;
    values.fill(value);
    return values;
  };
  const RectifierLens lens = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  for (const ImageSize size : {ImageSize{4, 4}, {9, 7}, {121, 93}}) {
    const StereoScene scene(size.width, size.height);
    TestImage black(kNv21, size.width, size.height);
    FillPlane(black.plane(0), 0);
    const TestImage noise[] = {TestImage::Noise(kYv12, size.width, size.height, 3, 1),
                               TestImage::Noise(kYv12, size.width, size.height, 3, 2)};
    // Init succeeds even with zeros, NaN or infinities; such values must end in a reset
    // correction, not in a crash.
    for (const auto& calibration :
         {scene.RectifierValues(), filled(0), filled(NAN), filled(INFINITY), filled(-1e30f)}) {
      Rig rig(calibration, size, size, {.pLensAux = &lens});
      ASSERT_EQ(rig.created, kSuccess);
      EXPECT_EQ(rig.Update(black, black), kCorrectionReset);
      rig.Update(noise[0], noise[1]);
      EXPECT_EQ(rig.rectifier->adCorr, HomographyPair());
      RectifierCalibration ideal;
      RectQualityStats stats;
      const TestImage image(kGray, size.width, size.height);
      Rectifier_ResetHomography(rig.rectifier, true);
      Rectifier_Estimate(rig.rectifier, noise[0].get(), noise[0].get(),
                         {.aux_image = image.get(), .disparity_stats = &stats, .calibration = &ideal});
      EXPECT_EQ(Rectifier_Warp(rig.rectifier, rig.left.view().data, rig.right.view().data,
                               WarpTables::kBackToFrame),
                kSuccess);
    }
  }
}

TEST(Rectifier, RefusesBadArgumentsWithoutCountingAFrame) {
  const auto calibration = StereoScene(64, 48).RectifierValues();
  EXPECT_EQ(Rig(calibration, {2000, 9}, {500, 2}).created, kBadArgument);
  EXPECT_EQ(Rig(calibration, {3, 48}, {64, 48}).created, kBadArgument);
  Rectifier* none = nullptr;
  const RectifierConfig empty;
  EXPECT_EQ(Rectifier_Init(&none, &empty), kBadArgument);
  EXPECT_EQ(Rectifier_ResetHomography(none, true), kBadArgument);
  Rectifier_Release(&none);
  Rectifier_Release(nullptr);

  Rig rig(calibration, {64, 48}, {32, 24});
  const TestImage good(kNv21, 64, 48);
  EXPECT_EQ(rig.Update(TestImage(kBgr24, 64, 48), good), kBadFormat);
  EXPECT_EQ(rig.Update(TestImage(kNv21, 64, 50), good), kBadArgument);
  EXPECT_EQ(rig.Update(good, TestImage(kNv21, 62, 48)), kBadArgument);
  EXPECT_EQ(Rectifier_Estimate(rig.rectifier, good.get(), good.get(), {}), kBadArgument);
  EXPECT_EQ(Rectifier_Warp(rig.rectifier, nullptr, rig.left.view().data, WarpTables::kBackToFrame),
            kBadArgument);
  EXPECT_EQ(rig.rectifier->i32FrameCount, 0);
}

TEST(Rectifier, ReadsEachCalibrationLayout) {
  std::vector<float> values(81);
  // Each value equals its index, so a field shows where it was read from: cy at 3 in the layouts
  // of 32 and 38, at 4 in the one of 81. The layout of 32 has no last radial value, and a count of
  // 40 reads as zeros.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  const RectifierCrop crop;
  for (const auto& [count, cy, last] : {std::tuple{32u, 3.f, 0.f}, {38, 3, 37}, {81, 4, 38}, {40, 0, 0}}) {
    Rectifier* rectifier = nullptr;
    const RectifierConfig config = {
        values.data(), count, &crop, nullptr, nullptr, nullptr, 1, 8, 8, 8, 8, 8, 8};
    ASSERT_EQ(Rectifier_Init(&rectifier, &config), kSuccess);
    EXPECT_EQ(rectifier->afCam38.main.intrinsics.cy, cy) << count;
    EXPECT_EQ(rectifier->afCam38.aux_odd_radial[2], last) << count;
    Rectifier_Release(&rectifier);
  }
}

TEST(Rectifier, LeaksNothingWhenMemoryRunsOut) {
  const StereoScene scene(128, 96);
  const TestImage main = scene.RenderMain(kGray), aux = scene.RenderAux(kGray);
  const test::HostMemWatch watch;
  const int failures = test::FailEachAllocationInTurn([&] {
    Rig rig(scene, 1);
    // Init must not hand out a half-built rectifier: any failure leaves the pointer null, which
    // the update below has to accept as well.
    EXPECT_EQ(rig.created == kSuccess, rig.rectifier != nullptr);
    rig.Update(main, aux);
  });
  EXPECT_GT(failures, 50);
  EXPECT_EQ(watch.live_blocks(), 0);
}

TEST(Rectifier, TrustsOnlyManyWellSpreadMatches) {
  // The total has to reach 30: 8 + 7 + 7 + 7 = 29 fails. An empty quadrant fails at 30 matches,
  // while a single match in the last one passes in {18, 18, 3, 1}; 31 of 40 in one quadrant fail.
  // Frames 150 and 300 restart even with matches that pass at 149.
  const struct {
    QuadrantCounts quadrants;
    int frame;
    bool trusted;
  } cases[] = {
      {{8, 7, 7, 7}, 1, false},   {{8, 8, 7, 7}, 1, true},    {{10, 10, 10, 0}, 1, false},
      {{18, 18, 3, 1}, 1, true},  {{31, 3, 3, 3}, 1, false},  {{8, 8, 7, 7}, 149, true},
      {{8, 8, 7, 7}, 150, false}, {{8, 8, 7, 7}, 300, false},
  };
  for (const auto& [quadrants, frame, trusted] : cases) {
    const PointList points(quadrants[0] + quadrants[1] + quadrants[2] + quadrants[3]);
    Rectifier rectifier;
    // Both start out as if a correction were in use, so a refusal shows in two places: the
    // detection is called for and the 3 falls back to 0.
    rectifier.tracking.u64Redetect = false;
    rectifier.adCorr.aux[2] = 3;
    rectifier.i32FrameCount = frame;
    Rectifier_CheckMatches({{points, points}, true}, quadrants, rectifier);
    EXPECT_EQ(rectifier.tracking.u64Redetect, !trusted) << testing::PrintToString(quadrants) << frame;
    EXPECT_EQ(rectifier.adCorr.aux[2], trusted ? 3 : 0);
  }
}

TEST(DisparityRange, SpansTheClusters) {
  // A lone cluster at 12 spans 12 - 2 to 12 + 1; one at -12 counts as -11 and spans -13 to -10.
  // Three matches at 20 still widen the range, the two at 40 do not.
  const struct {
    int width;
    std::vector<std::pair<int, float>> clusters;  // so many matches of that disparity
    std::pair<int, int> range;
  } cases[] = {
      {480, {{10, 12}}, {10, 13}},
      {480, {{10, -12}}, {-13, -10}},  // -11.5 is truncated to -11
      {480, {{5, -30}, {6, 0}, {3, 20}, {2, 40}}, {-2, 21}},
      {480, {{6, 0}, {6, 100}}, {-2, 61}},
      {480, {{9, 500}, {9, -INFINITY}}, {1, 6}},
      {5, {{10, 0}}, {1, 6}},
  };
  for (const auto& [width, clusters, expected] : cases) {
    for (const bool horizontal : {true, false}) {
      PointList main;
      for (const auto& [count, d] : clusters)
        main.insert(main.end(), count, horizontal ? Point2f{d, 50} : Point2f{50, d});
      // No case expects {1, 7}, so a call that writes neither end fails.
      std::pair<int, int> range = {1, 7};
      Rectifier_DisparityRange(horizontal, width, main, PointList(main.size()), &range.first, &range.second);
      EXPECT_EQ(range, expected);
    }
  }
}

TEST(Estimate, HandsOutMapsThatPointAtTheSameRow) {
  const StereoScene believed = TwoDepths(640, 480);
  const StereoScene scene = Knocked(believed);
  Rig rig(believed, 2);
  const TestImage main = scene.RenderMain(kNv12), aux = scene.RenderAux(kNv12);
  std::vector<float> x(320 * 240), y(320 * 240);
  FloatMapOut aux_maps = {x.data(), y.data()};
  const TestImage main_image(kNv12, 320, 240);
  RectQualityStats errors, disparities;
  RectifierCalibration ideal;
  const EstimateOutputs outputs = {main_image.get(), nullptr,      nullptr, &aux_maps,
                                   &errors,          &disparities, &ideal};
  ASSERT_EQ(Rectifier_Estimate(rig.rectifier, main.get(), aux.get(), outputs), kSuccess);

  EXPECT_EQ(std::pair(aux_maps.width, aux_maps.height), std::pair(320, 240));
  for (const auto& [column, row] : {std::pair{40, 30}, {160, 120}, {280, 200}}) {
    // Through the true auxiliary camera, the mapped ray has the slope of its rectified row.
    const auto [u, v] = scene.aux.Ray(x[row * 320 + column], y[row * 320 + column]);
    // Undoes the knock to first order: the turn about z adds the -u term, the one about x the +1,
    // and the divisor is the new depth. Half a degree at a focal length of 256 is 2.2 rows, far
    // above the tolerance of 0.4.
    EXPECT_NEAR(120 + 256 * (v - kHalfDegree * (u - 1)) / (1 - kHalfDegree * v), row, 0.4);
  }
  EXPECT_LT(errors.all.mean, 0.3);
  EXPECT_GT(disparities.mode_share, 25);
  // The ideal calibration keeps the believed focal length at working size, without the 1 percent
  // that the knock added.
  EXPECT_EQ(ideal.aux.intrinsics.fx, 256);
  EXPECT_EQ(ideal.aux.tangential[1], 24000);
  EXPECT_EQ(ideal.translation[0], -20);

  ASSERT_EQ(rig.Update(main, aux), kSuccess);
  EXPECT_LT(Difference(main_image.plane(0), rig.left.view(), {0, 0, 320, 240}, {}), 0.01);

  // Unlike an update, a failed estimate keeps the correction.
  const TestImage flat(kNv12, 640, 480);
  const HomographyPair correction = rig.rectifier->adCorr;
  EXPECT_EQ(Rectifier_Estimate(rig.rectifier, flat.get(), flat.get(), outputs), kNoMatches);
  // Following old corners onto a flat frame ends in no matches; a fresh detection there finds no
  // corners to start with.
  rig.rectifier->tracking.u64Redetect = true;
  EXPECT_EQ(Rectifier_Estimate(rig.rectifier, flat.get(), flat.get(), outputs), kNoCorners);
  EXPECT_EQ(rig.rectifier->adCorr, correction);
  // The two failed estimates count as frames too, beside the first estimate and the update.
  EXPECT_EQ(rig.rectifier->i32FrameCount, 4);
}

}  // namespace
}  // namespace zeltora
