// Both roads on a real scene: a motorcycle in front of a wall and shelves.
#include <bit>
#include <cmath>
#include <numeric>
#include <thread>

#include "bokeh/engine_fixture.h"
#include "calibration/calibration_record.h"
#include "support/motorcycle.h"
#include "support/stereo_scene.h"

namespace zeltora::test {
namespace {

// The point (400, 290) is the centre of the 30 x 30 window at (385, 275) that has to stay
// unchanged below, so the two must move together.
constexpr RenderState kOnTheEngine = {400, 290, 60, kBokehModeUpdateDepth};

double Mean(Plane<const uint8_t> plane) {
  const std::vector<uint8_t> samples = Samples(plane);
  // The 0.0 makes the sum a double; an int start would cut the quotient down to whole levels.
  return std::accumulate(samples.begin(), samples.end(), 0.0) / samples.size();
}

void ExpectOnlyTheBackgroundBlurred(const TestImage& output, const TestImage& main) {
  const auto engine = [](const TestImage& image) { return image.plane(0).Window(385, 275, 30, 30); };
  const auto shelves = [](const TestImage& image) { return image.plane(0).Window(560, 10, 150, 80); };
  EXPECT_EQ(Samples(engine(output)), Samples(engine(main)));
  EXPECT_LT(Roughness(shelves(output)), 0.6 * Roughness(shelves(main)));
  // The reciprocal estimate and the composite may each cost one level.
  for (const int chroma : {1, 2}) EXPECT_NEAR(Mean(output.plane(chroma)), Mean(main.plane(chroma)), 2);
}

TEST(Photograph, IsBlurredByItsTrueDepth) {
  const TestImage main = MotorcycleLeft(kYv12), output = Copied(main);
  const TestImage depth(kGray, kMotorcycleWidth, kMotorcycleHeight);
  // One pointer runs through the whole plane without a pitch, so the rows of this image must
  // follow each other with no padding, in the order of the disparities.
  uint8_t* out = depth.plane(0).data;
  uint8_t known = 255;
  for (const float disparity : MotorcycleDisparities()) {
    // Nearer points have larger disparities and get smaller depths: 20 becomes 195 and 60 becomes
    // 75. A disparity above 85 would go below zero, which the cast cannot hold. Where there is no
    // finite disparity, the last depth in reading order is repeated, or 255 at the start.
    if (std::isfinite(disparity)) known = static_cast<uint8_t>(255 - 3 * disparity);
    *out++ = known;
  }
  RenderState state = kOnTheEngine;
  ASSERT_EQ(Bokeh_RenderWithDepth(MakeEngine().get(), main.get(), depth.get(), output.get(), &state), kOk);
  ExpectOnlyTheBackgroundBlurred(output, main);
}

TEST(Photograph, IsBlurredByTheDepthThatTheEngineMeasures) {
  const TestImage main = MotorcycleLeft(kYv12), auxiliary = MotorcycleRight(kYv12), output = Copied(main);
  const BokehEnginePtr engine = MakeEngine();
  const double extra[3] = {};
  Bokeh_SetCropGeometry(engine.get(), 38, main->width, main->height, main->width, main->height, extra, 1, 1);
  const auto calibration =
      std::bit_cast<CalibrationRecord>(StereoScene(main->width, main->height).RecordValues());
  Bokeh_SetCalibration(engine.get(), &calibration, sizeof(calibration));
  Bokeh_SetOrientation(engine.get(), 0);
  Bokeh_SetSmoothing(engine.get(), 1);

  // Each new depth arrives in the other half of a double buffer.
  RenderState state = kOnTheEngine;
  const PlanarImage& depth = *Bokeh_GetDebugImage(engine.get());
  // The pointer is null until the first depth, so the loop ends on the call that brings the
  // second, and the output of that call is the one judged below.
  for (int depths = 0; depths < 2; std::this_thread::yield()) {
    const uint8_t* before = depth.plane[0];
    ASSERT_EQ(Bokeh_Process(engine.get(), main.get(), auxiliary.get(), output.get(), &state), kOk);
    depths += depth.plane[0] != before;
  }
  EXPECT_GT(RankCorrelationWithDistance(Image_Plane(depth, 0)), 0.7);
  ExpectOnlyTheBackgroundBlurred(output, main);
}

}  // namespace
}  // namespace zeltora::test
