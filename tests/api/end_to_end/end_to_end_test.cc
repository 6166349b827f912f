// The library as a camera application sees it: frames go in through the exports and blurred frames come out.
// What lies at the focus depth must come out as it went in; what lies elsewhere must lose its detail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "support/calibration_fixture.h"
#include "support/motorcycle.h"
#include "support/photograph.h"
#include "support/stereo_scene.h"
#include "zeltora/zeltora.h"

namespace zeltora {
namespace {

using test::TestImage;

// A window of the main frame, in pixels.
struct Window {
  int left, top, width, height;
};

Plane<const uint8_t> Luma(const PlanarImage& image, Window w) {
  return {image.plane[0] + ptrdiff_t(w.top) * image.pitch[0] + w.left, w.width, w.height, image.pitch[0]};
}

// The share of a window's luma samples that `output` has exactly as `input` has them.
double ShareUnchanged(const PlanarImage& output, const PlanarImage& input, Window w) {
  const Plane<const uint8_t> a = Luma(output, w), b = Luma(input, w);
  int equal = 0;
  for (int y = 0; y < w.height; ++y) {
    for (int x = 0; x < w.width; ++x) equal += a.at(x, y) == b.at(x, y);
  }
  return double(equal) / (w.width * w.height);
}

// The root mean square of the differences of neighbouring luma samples: what a blur takes away.
double Detail(const PlanarImage& image, Window w) {
  const Plane<const uint8_t> luma = Luma(image, w);
  double sum = 0;
  for (int y = 0; y + 1 < w.height; ++y) {
    for (int x = 0; x + 1 < w.width; ++x) {
      const int across = luma.at(x + 1, y) - luma.at(x, y), down = luma.at(x, y + 1) - luma.at(x, y);
      sum += across * across + down * down;
    }
  }
  return std::sqrt(sum / ((w.width - 1) * (w.height - 1)));
}

// Sharp: nearly all of it is the input. Blurred: less than half of its detail is left.
void ExpectSharp(const PlanarImage& output, const PlanarImage& input, Window w, const char* what) {
  EXPECT_GE(ShareUnchanged(output, input, w), 0.9) << what;
}
void ExpectBlurred(const PlanarImage& output, const PlanarImage& input, Window w, const char* what) {
  EXPECT_LT(Detail(output, w), 0.5 * Detail(input, w)) << what;
  EXPECT_LT(ShareUnchanged(output, input, w), 0.5) << what;
}

bool Differ(const PlanarImage& a, const PlanarImage& b) {
  for (int y = 0; y < a.height; ++y) {
    if (!std::equal(a.plane[0] + ptrdiff_t(y) * a.pitch[0], a.plane[0] + ptrdiff_t(y) * a.pitch[0] + a.width,
                    b.plane[0] + ptrdiff_t(y) * b.pitch[0])) {
      return true;
    }
  }
  return false;
}

// One instance of the library, fed like a camera: the crops and the calibration of an ideal pair first.
class Camera {
 public:
  explicit Camera(const test::IdealPair& pair) {
    EXPECT_EQ(QVX_ZELT_Init(&handle_, 0), ZELTORA_OK);
    const CameraCropInfo crop = pair.Crop();
    const test::Bytes container = pair.Container();
    const CalibrationData calibration = test::AsCalibrationData(container);
    EXPECT_EQ(QVX_ZELT_SetCameraImageInfo(handle_, &crop), ZELTORA_OK);
    EXPECT_EQ(QVX_ZELT_SetCaliData(handle_, &calibration), ZELTORA_OK);
  }
  ~Camera() { QVX_ZELT_Uninit(&handle_); }

  void Process(const TestImage& main, const TestImage& aux, FocusPoint point, TestImage& output,
               const std::vector<FocusRect>& regions = {}) {
    const ProcessParams params = {100, 0};
    const std::vector<int32_t> values(regions.size(), ZELTORA_REGION_UPRIGHT);
    const FocusInfo focus = {point, regions.data(), values.data(), static_cast<int32_t>(regions.size())};
    ASSERT_EQ(QVX_ZELT_Process(handle_, main.get(), aux.get(), &params, &focus, output.get()), ZELTORA_OK);
    // A camera delivers a frame every 33 ms; depth is computed meanwhile.
    next_frame_ += std::chrono::milliseconds(33);
    std::this_thread::sleep_until(next_frame_);
  }

  // Feeds a still pair until its blurred rendering comes out, then a few frames more for depth to settle.
  // False if none came out. With a cold kernel cache the first map waits seconds for the GPU's kernels.
  bool Settle(const TestImage& main, const TestImage& aux, FocusPoint point, TestImage& output,
              const std::vector<FocusRect>& regions = {}) {
    int rendered = 0;
    for (int frame = 0; frame < 900 && rendered < 6; ++frame) {
      Process(main, aux, point, output, regions);
      rendered += Differ(*output, *main);
    }
    return rendered > 0;
  }

 private:
  ZeltoraHandle handle_ = nullptr;
  std::chrono::steady_clock::time_point next_frame_ = std::chrono::steady_clock::now();
};

// The Motorcycle photographs: a rectified pair, taken by cameras that the test may call ideal.
class Photographs : public testing::Test {
 protected:
  static constexpr int kWidth = test::kMotorcycleWidth & ~1;

  TestImage main_ = Even(test::MotorcycleLeft(kNv21));
  TestImage aux_ = Even(test::MotorcycleRight(kNv21));
  TestImage output_{kNv21, main_->width, main_->height, 16};
  test::IdealPair pair_{main_->width, main_->height, 0.8 * test::kMotorcycleWidth, -20};

  static constexpr Window kTank = {390, 175, 60, 40};     // on the motorcycle, near
  static constexpr Window kShelves = {560, 20, 130, 60};  // on the shelves behind it

  // NV21 needs even sides: the pair loses its last column.
  static TestImage Even(const TestImage& image) {
    TestImage even(kNv21, kWidth, image->height, 8);
    for (int p = 0; p < 2; ++p) {
      for (int y = 0; y < even.plane(p).height; ++y) {
        std::copy_n(image.plane(p).row(y), even.plane(p).width, even.plane(p).row(y));
      }
    }
    return even;
  }
};

TEST_F(Photographs, StereoRoadKeepsWhatLiesAtTheFocusDepth) {
  struct Focus {
    const char* name;
    FocusPoint point;
    Window sharp, blurred;
  };
  for (const Focus& focus :
       {Focus{"near", {420, 195}, kTank, kShelves}, {"far", {620, 50}, kShelves, kTank}}) {
    SCOPED_TRACE(focus.name);
    Camera camera(pair_);
    ASSERT_TRUE(camera.Settle(main_, aux_, focus.point, output_));
    ExpectSharp(*output_, *main_, focus.sharp, "at the focus depth");
    ExpectBlurred(*output_, *main_, focus.blurred, "off the focus depth");
  }
}

TEST_F(Photographs, MovingTheFocusPointSwapsSharpAndBlurred) {
  Camera camera(pair_);
  ASSERT_TRUE(camera.Settle(main_, aux_, {420, 195}, output_));
  ExpectSharp(*output_, *main_, kTank, "the motorcycle, focused");
  // The new focus takes effect once the worker has measured a frame with it; on a busy machine that may take
  // a while.
  for (int frame = 0; frame < 150 && ShareUnchanged(*output_, *main_, kShelves) < 0.9; ++frame) {
    camera.Process(main_, aux_, {620, 50}, output_);
  }
  ExpectSharp(*output_, *main_, kShelves, "the shelves, focused");
  ExpectBlurred(*output_, *main_, kTank, "the motorcycle, not focused");
}

// A portrait of a person, whom the segmentation road finds by a region around her face.
TEST(Portrait, SegmentationRoadKeepsThePerson) {
  const TestImage main = test::FromRgb(*test::LoadPhotograph("astronaut.png"), kNv21, 4);
  TestImage output(kNv21, main->width, main->height, 12);
  Camera camera(test::IdealPair{main->width, main->height, 400, -20});
  const std::vector<FocusRect> face = {{170, 50, 340, 250}};
  ASSERT_TRUE(camera.Settle(main, main, {255, 150}, output, face));
  ExpectSharp(*output, *main, {205, 95, 60, 60}, "her face");
  ExpectBlurred(*output, *main, {10, 20, 70, 180}, "the flag behind her");
}

// Sensor noise changes every frame of a still scene; the blur must not change with it.
TEST_F(Photographs, StillSceneWithSensorNoiseDoesNotFlicker) {
  test::Random random;
  const auto noisy = [&](const TestImage& image) {
    TestImage copy = Even(image);
    const Plane<uint8_t> luma = copy.plane(0);
    for (int y = 0; y < luma.height; ++y) {
      for (int x = 0; x < luma.width; ++x)
        luma.at(x, y) = uint8_t(std::clamp(luma.at(x, y) + random.Int(-4, 4), 0, 255));
    }
    return copy;
  };
  // The mean absolute change of a window's luma from one frame to the next.
  const auto change = [](const PlanarImage& a, const PlanarImage& b, Window w) {
    const Plane<const uint8_t> pa = Luma(a, w), pb = Luma(b, w);
    double sum = 0;
    for (int y = 0; y < w.height; ++y) {
      for (int x = 0; x < w.width; ++x) sum += std::abs(pa.at(x, y) - pb.at(x, y));
    }
    return sum / (w.width * w.height);
  };

  Camera camera(pair_);
  ASSERT_TRUE(camera.Settle(main_, aux_, {420, 195}, output_));
  TestImage previous_input = noisy(main_), previous_output = noisy(main_);
  double input_change = 0, output_change = 0;
  for (int frame = 0; frame < 30; ++frame) {
    TestImage input = noisy(main_), output(kNv21, kWidth, main_->height, 4);
    camera.Process(input, noisy(aux_), {420, 195}, output);
    if (frame >= 10) {
      input_change += change(*input, *previous_input, kShelves);
      output_change += change(*output, *previous_output, kShelves);
    }
    previous_input = std::move(input);
    previous_output = std::move(output);
  }
  EXPECT_LT(output_change, 0.5 * input_change);
}

// The road may change from frame to frame: regions select the segmentation road, and without them the
// stereo road takes over again.
TEST_F(Photographs, RoadsMaySwitchInMidStream) {
  Camera camera(pair_);
  ASSERT_TRUE(camera.Settle(main_, aux_, {420, 195}, output_));
  const std::vector<uint8_t> stereo_rendering = test::Pixels(*output_);

  const std::vector<FocusRect> region = {{300, 100, 500, 300}};
  bool switched = false;
  for (int frame = 0; frame < 150 && !switched; ++frame) {
    camera.Process(main_, aux_, {420, 195}, output_, region);
    switched = test::Pixels(*output_) != stereo_rendering;
  }
  EXPECT_TRUE(switched) << "the segmentation road renders otherwise";

  // The segmentation road's last map is rendered until the stereo road has measured a new one.
  const auto stereo_again = [&] {
    return ShareUnchanged(*output_, *main_, kTank) >= 0.9 &&
           Detail(*output_, kShelves) < 0.5 * Detail(*main_, kShelves);
  };
  for (int frame = 0; frame < 300 && !stereo_again(); ++frame)
    camera.Process(main_, aux_, {420, 195}, output_);
  ExpectSharp(*output_, *main_, kTank, "back on the stereo road");
  ExpectBlurred(*output_, *main_, kShelves, "back on the stereo road");
}

// A card before a wall, and a camera that sways sideways while it films them.
class MovingScene : public testing::Test {
 protected:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  MovingScene() {
    const double depth_at_one_pixel = 20 * scene_.main.fx;
    scene_.planes = {{.depth = depth_at_one_pixel / 6},
                     {depth_at_one_pixel / 28, 0.3, 0.25, 0.7, 0.75, 90, 170}};
  }

  // Frames until the focus settles, then a check of every later frame against the main frame of one or of
  // two frames earlier, whichever it shows.
  void Film(FocusPoint point, Window sharp, Window blurred) {
    Camera camera(test::IdealPair{kWidth, kHeight, scene_.main.fx, -20});
    std::deque<TestImage> inputs;
    TestImage output(kNv21, kWidth, kHeight, 8);
    int checked = 0;
    for (int frame = 0; frame < 900 && checked < 8; ++frame) {
      scene_.position[0] = 4 * std::sin(frame / 8.0);  // to and fro, some 6 pixels at the card
      inputs.push_front(scene_.RenderMain(kNv21, 4));
      if (inputs.size() > 3) inputs.pop_back();
      const TestImage aux = scene_.RenderAux(kNv21, 2);
      camera.Process(inputs.front(), aux, point, output);
      if (std::ranges::any_of(inputs, [&](const TestImage& input) { return !Differ(*output, *input); }))
        continue;
      const TestImage* shown = nullptr;
      for (size_t lag = 1; lag < inputs.size(); ++lag) {
        if (!shown ||
            ShareUnchanged(*output, *inputs[lag], sharp) > ShareUnchanged(*output, **shown, sharp)) {
          shown = &inputs[lag];
        }
      }
      ASSERT_NE(shown, nullptr);
      ExpectSharp(*output, **shown, sharp, "at the focus depth");
      ExpectBlurred(*output, **shown, blurred, "off the focus depth");
      ++checked;
    }
    EXPECT_EQ(checked, 8);
  }

  test::StereoScene scene_{kWidth, kHeight};
  static constexpr Window kCard = {240, 160, 160, 160};
  static constexpr Window kWall = {30, 30, 100, 80};
};

TEST_F(MovingScene, FocusOnTheCard) { Film({320, 240}, kCard, kWall); }
TEST_F(MovingScene, FocusOnTheWall) { Film({80, 70}, kWall, kCard); }

// A card that runs out of the frame on the left, which the auxiliary camera on the right does not see, with
// shelves above and below it: focused right of that band, the card is sharp up to the edge.
TEST(BorderBand, TheCardIsSharpToTheEdge) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 480;
  const test::StereoScene scene = test::BorderBandScene{}.Make(kWidth, kHeight, {-20, 0, 0});
  const TestImage main = scene.RenderMain(kNv21), aux = scene.RenderAux(kNv21);
  TestImage output(kNv21, kWidth, kHeight, 8);
  Camera camera(test::IdealPair{kWidth, kHeight, scene.main.fx, scene.translation[0]});
  ASSERT_TRUE(camera.Settle(main, aux, {160, 240}, output));
  // The band is 60 pixels deep, twice the card's working disparity.
  ExpectSharp(*output, *main, {100, 208, 120, 64}, "the card right of the band");
  ExpectSharp(*output, *main, {4, 208, 52, 64}, "the card in the band");
  ExpectBlurred(*output, *main, {360, 8, 240, 80}, "the wall");
}

// Ideal cameras before a curtain whose print repeats every two windows of the corner tracker, with a card
// before it. The farthest fold of the curtain is on the left.
TEST(RepeatingPattern, FocusOnTheFarthestFold) {
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  const test::StereoScene scene = test::RepeatingPatternScene(kWidth, kHeight);
  const TestImage main = scene.RenderMain(kNv21), aux = scene.RenderAux(kNv21);
  TestImage output(kNv21, kWidth, kHeight, 8);
  Camera camera(test::IdealPair{kWidth, kHeight, scene.main.fx, scene.translation[0]});
  ASSERT_TRUE(camera.Settle(main, aux, {200, 540}, output));
  ExpectSharp(*output, *main, {40, 330, 200, 420}, "the farthest fold");
  // Only changed: at this size the card's texture is coarser than its blur.
  EXPECT_LT(ShareUnchanged(*output, *main, {400, 380, 380, 400}), 0.5) << "the card";
}

}  // namespace
}  // namespace zeltora
