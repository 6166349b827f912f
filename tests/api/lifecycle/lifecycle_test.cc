// Four threads make instances with the real engines, feed each a random number of frames and destroy it at
// that moment: during the start-up, while depth is computed, or later. Nothing may crash, race or leak.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/calibration_fixture.h"
#include "support/faults.h"
#include "support/random.h"
#include "support/stereo_scene.h"
#include "zeltora/zeltora.h"

namespace zeltora {
namespace {

using test::TestImage;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

class Frames {
 public:
  Frames() {
    scene_.planes = {{.depth = 20 * scene_.main.fx / 3}, {20 * scene_.main.fx / 9, 0.3, 0.2, 0.7, 0.8}};
  }

  const TestImage& main() const { return main_; }
  const TestImage& aux() const { return aux_; }

 private:
  test::StereoScene scene_{kWidth, kHeight};
  TestImage main_ = scene_.RenderMain(kNv21, 2);
  TestImage aux_ = scene_.RenderAux(kNv21, 4);
};

void LiveBriefly(const Frames& frames, test::Random& random) {
  ZeltoraHandle handle = nullptr;
  ASSERT_EQ(QVX_ZELT_Init(&handle, 0), ZELTORA_OK);
  const test::IdealPair pair{kWidth, kHeight, 0.8 * kWidth, -20};
  const CameraCropInfo crop = pair.Crop();
  const test::Bytes container = pair.Container();
  const CalibrationData calibration = test::AsCalibrationData(container);
  EXPECT_EQ(QVX_ZELT_SetCameraImageInfo(handle, &crop), ZELTORA_OK);
  EXPECT_EQ(QVX_ZELT_SetCaliData(handle, &calibration), ZELTORA_OK);

  const FocusRect region = {20, 10, 60, 50};
  const int32_t value = ZELTORA_REGION_UPRIGHT;
  TestImage output(kNv21, kWidth, kHeight, 8);
  const int calls = random.Int(0, 30);
  for (int call = 0; call < calls; ++call) {
    const bool regions = random.Int(0, 3) == 0;
    const FocusInfo focus = {{random.Int(0, kWidth), random.Int(0, kHeight)}, &region, &value, regions};
    const ProcessParams params = {random.Int(0, 400), 0};
    EXPECT_EQ(
        QVX_ZELT_Process(handle, frames.main().get(), frames.aux().get(), &params, &focus, output.get()),
        ZELTORA_OK);
    EXPECT_TRUE(output.PaddingIntact());
    // Moments at random, not an order: the start-up and the worker run meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(random.Int(0, 3000)));
  }
  EXPECT_EQ(QVX_ZELT_Uninit(&handle), ZELTORA_OK);
  EXPECT_EQ(handle, nullptr);
}

TEST(Lifecycle, InstancesComeAndGoFourAtATime) {
  // The segmentation road needs a GPU; without one its frames come out unblurred, which is all that this
  // test asks of them.
  setenv("OCL_ICD_VENDORS", "/nonexistent", 1);
  const Frames frames;
  const test::HostMemWatch watch;
  {
    std::vector<std::jthread> threads;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      threads.emplace_back([&frames, seed] {
        test::Random random(seed);
        for (int life = 0; life < 6; ++life) LiveBriefly(frames, random);
      });
    }
  }
  EXPECT_EQ(watch.live_blocks(), 0);
}

}  // namespace
}  // namespace zeltora
