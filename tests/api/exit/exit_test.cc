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

#include "api/filmed_scene.h"

namespace zeltora {
namespace {

using test::FilmedScene;
using test::Road;

constexpr int kExitCode = 3;
constexpr int kNoDepthExitCode = 4;
constexpr int kLives = 4;

// A camera's thread feeds frames, and main returns once they come out blurred, so that depth is being
// computed, or `stall` later. The feeding goes on while the process ends.
[[noreturn]] void ExitWhileWorking(const Road& road, std::chrono::milliseconds stall) {
  // A camera process has exit handlers of its own, which take their time. This one is registered before the
  // library's first static exists, so it runs after the handlers that would destroy them.
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });

  // Never destroyed, as the thread uses it while the process ends.
  static const FilmedScene& camera = *new FilmedScene(road);
  static std::atomic<bool> blurred = false;
  std::thread([] {
    ZeltoraHandle handle = nullptr;
    QVX_ZELT_Init(&handle, 0);
    camera.SetUp(handle);
    test::TestImage output = FilmedScene::Output();
    for (;;) {
      camera.Process(handle, output);
      if (camera.IsBlurred(output)) blurred = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();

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
                         testing::Values(test::kStereoRoad, test::kSegmentationRoad), test::RoadName);

}  // namespace
}  // namespace zeltora
