// Frames in, depth map out, on the stereo road and the internal-depth road.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "cvp/testing.h"
#include "support/faults.h"
#include "support/motorcycle.h"
#include "support/stereo_engine.h"

namespace zeltora {
namespace {

using test::Samples;
using test::StereoEnginePtr;
using test::StereoScene;
using test::TestImage;
using testing::Each;

// Runs whole engines on rendered or photographed frame pairs and judges the depth map by its
// codes, which are low for near things and high for far ones. CardScene sets a near card before a
// far wall, Frames renders the pair, Feed pushes it through one of the two roads a given number of
// times, and ExpectCard samples the map inside and outside the card. The number of calls matters:
// the first call on a fresh engine gives only zeros, so a test needs at least two before it looks
// for the card.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

enum class Road { kStereo, kInternal };
constexpr Road kRoads[] = {Road::kStereo, Road::kInternal};

struct Frames {
  Frames(const StereoScene& scene, PixelFormat format)
      : main(scene.RenderMain(format, 6)), aux(scene.RenderAux(format, 2)) {}
  Frames(TestImage main_frame, TestImage aux_frame)
      : main(std::move(main_frame)), aux(std::move(aux_frame)) {}

  TestImage main;
  TestImage aux;
};

// Repeats the same pair, expecting kOk of each call. The returned plane is a view into the
// engine's map, so a caller that lets the engine go must copy the samples first, as Samples does
// within one expression.
Plane<const uint8_t> Feed(const StereoEnginePtr& engine, Road road, const Frames& frames, int calls) {
  for (int call = 0; call < calls; ++call) {
    EXPECT_EQ(road == Road::kStereo
                  ? Stereo_Process(engine.get(), frames.main.get(), frames.aux.get(), 0, true)
                  : Stereo_ProcessAsync(engine.get(), frames.main.get(), frames.aux.get()),
              kOk);
  }
  return Image_Plane(*Stereo_GetDepthMap(engine.get()), 0);
}

// A card before a wall, at the given disparities, from `left` on and above the middle. A flat plane's code
// moves by a disparity step with sub-pixel changes of the rectification; the two lie far enough apart for a
// step to be small beside the margins of ExpectCard.
StereoScene CardScene(std::array<double, 3> translation, double far = 2, double near = 20,
                      double left = 0.2) {
  StereoScene scene(kWidth, kHeight);
  scene.translation = translation;
  // Disparity is focal length times baseline over depth. For a baseline of 20, the length of the
  // translations used here, a depth of 20 * fx shows one pixel; dividing it by 2 or 20 gives
  // planes at those disparities.
  const double depth_at_one_pixel = 20 * scene.main.fx;
  scene.planes = {{.depth = depth_at_one_pixel / far},
                  {depth_at_one_pixel / near, left, 0.22, left + 0.36, 0.66, 90, 170}};
  return scene;
}

// The median code of a square of the map, around a point given in fractions of its size.
int CodeAt(Plane<const uint8_t> map, double x, double y) {
  // The window is 16 x 16 and centred on the point, so points must stay at least 8 pixels from the
  // border. The median lets a few stray codes pass.
  std::vector<uint8_t> codes = Samples(map.Window(x * map.width - 8, y * map.height - 8, 16, 16));
  std::ranges::sort(codes);
  return codes[codes.size() / 2];
}

// Holds only for a card at the default place, 0.2 to 0.56 across and 0.22 to 0.66 down: the first
// four points lie on it, the other three on the wall.
void ExpectCard(Plane<const uint8_t> map) {
  for (const auto& [x, y] : {std::pair{0.27, 0.3}, {0.5, 0.3}, {0.27, 0.58}, {0.5, 0.58}}) {
    EXPECT_LT(CodeAt(map, x, y), 100) << x << ", " << y;
  }
  for (const auto& [x, y] : {std::pair{0.72, 0.4}, {0.4, 0.82}, {0.75, 0.8}}) {
    EXPECT_GT(CodeAt(map, x, y), 200) << x << ", " << y;
  }
}

struct Arrangement {
  const char* name;
  std::array<double, 3> translation;
  int degree;
};

class Cameras : public testing::TestWithParam<Arrangement> {};

TEST_P(Cameras, GiveARightMapInEveryFormatOnBothRoads) {
  const StereoScene scene = CardScene(GetParam().translation);
  for (const PixelFormat format : {kNv12, kNv21, kYv12}) {
    const Frames frames(scene, format);
    for (const Road road : kRoads) {
      SCOPED_TRACE(testing::Message() << std::hex << format << " on road " << static_cast<int>(road));
      const StereoEnginePtr engine = test::MakeStereoEngine(scene, GetParam().degree);
      EXPECT_THAT(Samples(Feed(engine, road, frames, 1)), Each(0));
      ExpectCard(Feed(engine, road, frames, 1));
      EXPECT_TRUE(Stereo_HasDepthSpread(engine.get(), 0, 0));
    }
  }
}

TEST_P(Cameras, MeasureARangeThatStartsFarFromZero) {
  const StereoScene scene = CardScene(GetParam().translation, 25, 40);
  const StereoEnginePtr engine = test::MakeStereoEngine(scene, GetParam().degree);
  ExpectCard(Feed(engine, Road::kStereo, {scene, kNv21}, 3));
  const int least = Stereo_GetMinDisparity(engine.get());
  // The sign of the disparities may follow the side of the auxiliary camera, so the start is
  // tested by magnitude. The width of the range does not depend on it: 40 - 25 = 15, give or take
  // 4.
  EXPECT_GE(std::abs(least), 20);
  EXPECT_NEAR(Stereo_GetMaxDisparity(engine.get()) - least, 40 - 25, 4);
}

// The translation carries points from the main camera's frame into the auxiliary one's, so a
// camera to the right has a negative x. The names become test suffixes and must be unique.
INSTANTIATE_TEST_SUITE_P(Stereo, Cameras,
                         testing::Values(Arrangement{"AuxRight", {-20, 0, 0}, 0},
                                         Arrangement{"AuxLeft", {20, 0, 0}, 180},
                                         Arrangement{"AuxBelow", {0, -20, 0}, 90},
                                         Arrangement{"AuxAbove", {0, 20, 0}, 270}),
                         [](const auto& test) { return test.param.name; });

TEST(StereoRoads, RankAPhotographedSceneByDistance) {
  const StereoEnginePtr engine =
      test::MakeStereoEngine(StereoScene(test::kMotorcycleWidth, test::kMotorcycleHeight));
  const Frames frames(test::MotorcycleLeft(kNv21), test::MotorcycleRight(kNv21));
  EXPECT_GE(test::RankCorrelationWithDistance(Feed(engine, Road::kStereo, frames, 3)), 0.9);
}

TEST(StereoRoads, OnlyTheStereoRoadLagsOneCall) {
  const StereoScene scene = CardScene({-20, 0, 0});
  const Frames before(scene, kNv21), after(CardScene({-20, 0, 0}, 2, 20, 0.58), kNv21);
  for (const Road road : kRoads) {
    const StereoEnginePtr engine = test::MakeStereoEngine(scene);
    Feed(engine, road, before, 3);
    Stereo_Reset(engine.get());
    // The first stereo call with the new frames still returns the old card, even after the reset.
    // On the internal road the next line is already the first call with them.
    if (road == Road::kStereo) ExpectCard(Feed(engine, road, after, 1));
    // The new card spans 0.58 to 0.94, so 0.76 is its middle. At first its code need only drop
    // below 215; ten more calls must bring it under 110 and turn the old place back to wall.
    EXPECT_LT(CodeAt(Feed(engine, road, after, 1), 0.76, 0.4), 215);
    const Plane<const uint8_t> settled = Feed(engine, road, after, 10);
    EXPECT_LT(CodeAt(settled, 0.76, 0.4), 110);
    EXPECT_GT(CodeAt(settled, 0.35, 0.4), 190);
  }
}

TEST(StereoRoads, TakeGrayFrames) {
  const StereoScene scene = CardScene({-20, 0, 0});
  const Frames frames(scene, kGray);
  for (const Road road : kRoads) {
    const StereoEnginePtr engine = test::MakeStereoEngine(scene);
    const Plane<const uint8_t> map = Feed(engine, road, frames, 2);
    EXPECT_LT(CodeAt(map, 0.38, 0.44), 100);
    EXPECT_GT(CodeAt(map, 0.72, 0.44), 200);
  }
}

// Each engine makes the map that it makes alone.
TEST(StereoRoads, EnginesRunSideBySide) {
  struct Run {
    Road road;
    std::array<double, 3> translation;
    int degree;
    std::vector<uint8_t> map;

    // The engine is a temporary that lives until the end of the statement, long enough for Samples
    // to copy the map out of it.
    void operator()() {
      const StereoScene scene = CardScene(translation);
      map = Samples(Feed(test::MakeStereoEngine(scene, degree), road, {scene, kNv21}, 5));
    }
  };
  std::array<Run, 3> alone = {Run{Road::kStereo, {-20, 0, 0}, 0}, Run{Road::kStereo, {0, 20, 0}, 90},
                              Run{Road::kInternal, {20, 0, 0}, 0}};
  std::array<Run, 3> together = alone;
  for (Run& run : alone) run();
  {
    // std::ref is needed because a thread copies its arguments, and the map would end up in the
    // copy. Leaving the block joins the three threads, so the maps are complete before they are
    // compared.
    const std::jthread first(std::ref(together[0]));
    const std::jthread second(std::ref(together[1]));
    const std::jthread third(std::ref(together[2]));
  }
  for (size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(together[i].map, alone[i].map) << i;
    // The copied samples are packed without padding, so the stride equals the width.
    ExpectCard({together[i].map.data(), kWidth, kHeight, kWidth});
  }
  EXPECT_EQ(cvpLiveSessions(), 0);
}

TEST(StereoRoads, AnAllZeroCalibrationGivesAFlatMap) {
  const CalibrationRecord missing;
  const Frames frames(CardScene({-20, 0, 0}), kNv21);
  for (const Road road : kRoads) {
    const StereoEnginePtr engine = test::MakeStereoEngine(kWidth, kHeight, &missing);
    // The frames do show a card, so a spread of at most 3 codes means that none of its disparity
    // reached the map.
    const auto [least, most] = std::ranges::minmax(Samples(Feed(engine, road, frames, 3)));
    EXPECT_LE(most - least, 3);
  }
}

TEST(StereoRoads, TakeFramesOfAwkwardSizes) {
  for (const auto& [width, height] : {std::pair{9, 9}, {501, 10}, {10, 501}, {1001, 9}, {77, 53}}) {
    const Frames frames(TestImage::Noise(kNv21, width, height), TestImage::Noise(kNv21, width, height, 3, 2));
    // Noise has no right depth, so the map is ignored and Feed's check of each status is the test.
    // Odd sizes leave chroma planes that do not halve evenly.
    for (const Road road : kRoads) Feed(test::MakeStereoEngine(width, height, nullptr, 90), road, frames, 3);
  }
}

// An engine without its threads would never measure a disparity, so none is made.
TEST(StereoRoads, WithoutThreadsThereIsNoEngine) {
  // The guard must be a named object, since a temporary would be gone before the engine is made.
  const test::NoNewThreads no_threads;
  EXPECT_EQ(test::MakeStereoEngine(64, 48, nullptr), nullptr);
}

}  // namespace
}  // namespace zeltora
