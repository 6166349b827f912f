// A camera process may end by returning from main with an instance still working. Its threads then run
// while the exit handlers do theirs: nothing that they read may be gone, and nothing may hang or report.
// Each case ends a child process in the middle of a depth computation, several times over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/calibration_fixture.h"
#include "support/stereo_scene.h"
#include "support/test_image.h"
#include "zeltora/zeltora.h"

namespace zeltora {
namespace {

using test::TestImage;

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kExitCode = 3;
constexpr int kNoDepthExitCode = 4;
constexpr int kLives = 4;

struct Road {
  const char* name;
  std::vector<FocusRect> regions;
};

// A camera's thread feeds frames, and main returns once they come out blurred, so that depth is being
// computed, or `stall` later. The feeding goes on while the process ends.
[[noreturn]] void ExitWhileWorking(const Road& road, std::chrono::milliseconds stall) {
  // A camera process has exit handlers of its own, which take their time. This one is registered before the
  // library's first static exists, so it runs after the handlers that would destroy them.
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });

  std::atomic<bool> blurred = false;
  std::thread([road, &blurred] {  // the road is copied: the test's parameters go at exit
    test::StereoScene scene(kWidth, kHeight);
    scene.planes = {{.depth = 20 * scene.main.fx / 3}, {20 * scene.main.fx / 9, 0.3, 0.2, 0.7, 0.8}};
    const TestImage main = scene.RenderMain(kNv21, 2), aux = scene.RenderAux(kNv21, 6);
    const test::IdealPair pair{kWidth, kHeight, 0.8 * kWidth, -20};
    const CameraCropInfo crop = pair.Crop();
    const test::Bytes container = pair.Container();
    const CalibrationData calibration = test::AsCalibrationData(container);

    ZeltoraHandle handle = nullptr;
    QVX_ZELT_Init(&handle, 0);
    QVX_ZELT_SetCameraImageInfo(handle, &crop);
    QVX_ZELT_SetCaliData(handle, &calibration);
    const ProcessParams params = {100, 0};
    const std::vector<int32_t> values(road.regions.size(), ZELTORA_REGION_UPRIGHT);
    const FocusInfo focus = {{kWidth / 2, kHeight / 2},
                             road.regions.data(),
                             values.data(),
                             static_cast<int32_t>(road.regions.size())};
    TestImage output(kNv21, kWidth, kHeight);
    for (;;) {
      QVX_ZELT_Process(handle, main.get(), aux.get(), &params, &focus, output.get());
      if (test::Samples(output.plane(0)) != test::Samples(main.plane(0))) blurred = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  })
      .detach();

  for (int wait = 0; wait < 900 && !blurred; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!blurred) std::exit(kNoDepthExitCode);
  std::this_thread::sleep_for(stall);
  std::exit(kExitCode);
}

class ExitWithInstanceAlive : public testing::TestWithParam<Road> {};

TEST_P(ExitWithInstanceAlive, EndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs anew, with the environment as set here
  // What an instance holds is left to the system at such an exit, and the leak checker, which cannot see the
  // pointers that a network keeps unaligned in its image, would report it. Errors are what count here.
  const char* options = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
  for (int life = 0; life < kLives; ++life) {
    const std::chrono::milliseconds stall(life * 4);
    // A sanitizer's report may still be on its way when the process ends, so its first line is looked for.
    EXPECT_EXIT(ExitWhileWorking(GetParam(), stall), testing::ExitedWithCode(kExitCode),
                testing::Not(testing::ContainsRegex("Sanitizer|runtime error")))
        << "life " << life;
  }
}

INSTANTIATE_TEST_SUITE_P(BothRoads, ExitWithInstanceAlive,
                         testing::Values(Road{"stereo", {}}, Road{"segmentation", {{20, 10, 60, 50}}}),
                         [](const testing::TestParamInfo<Road>& road) {
                           return std::string(road.param.name);
                         });

}  // namespace
}  // namespace zeltora
