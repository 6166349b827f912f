// Every allocation of a whole life cycle fails in turn, with the real engines, on both roads: each call gives
// a status or a frame, copied or blurred, and nothing is left allocated.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/calibration_fixture.h"
#include "support/faults.h"
#include "support/stereo_scene.h"
#include "zeltora/zeltora.h"

namespace zeltora {
namespace {

using test::TestImage;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

struct Road {
  const char* name;
  std::vector<FocusRect> regions;
};

void RunLifeCycle(const Road& road, const TestImage& main, const TestImage& aux) {
  ZeltoraHandle handle = nullptr;
  if (QVX_ZELT_Init(&handle, 0) != ZELTORA_OK) {
    EXPECT_EQ(handle, nullptr);
    return;
  }
  const test::IdealPair pair{kWidth, kHeight, 0.8 * kWidth, -20};
  const CameraCropInfo crop = pair.Crop();
  const test::Bytes container = pair.Container();
  const CalibrationData calibration = test::AsCalibrationData(container);
  QVX_ZELT_SetCameraImageInfo(handle, &crop);
  QVX_ZELT_SetCaliData(handle, &calibration);

  const ProcessParams params = {100, 0};
  const std::vector<int32_t> values(road.regions.size(), ZELTORA_REGION_UPRIGHT);
  const FocusInfo focus = {{kWidth / 2, kHeight / 2},
                           road.regions.data(),
                           values.data(),
                           static_cast<int32_t>(road.regions.size())};
  TestImage output(kNv21, kWidth, kHeight, 4);
  for (int frame = 0; frame < 6; ++frame) {
    const StatusCode status = QVX_ZELT_Process(handle, main.get(), aux.get(), &params, &focus, output.get());
    EXPECT_TRUE(status == ZELTORA_OK || status == ZELTORA_OUT_OF_MEMORY || status == ZELTORA_INVALID_ARGUMENT)
        << status;
    EXPECT_TRUE(output.PaddingIntact());
    // Gives the start-up thread and the worker time to reach their allocations while calls go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  QVX_ZELT_Uninit(&handle);
}

class AllocationFailures : public testing::TestWithParam<Road> {};

TEST_P(AllocationFailures, EveryAllocationOfALifeCycleMayFail) {
  test::StereoScene scene(kWidth, kHeight);
  scene.planes = {{.depth = 20 * scene.main.fx / 3}, {20 * scene.main.fx / 9, 0.3, 0.2, 0.7, 0.8}};
  const TestImage main = scene.RenderMain(kNv21, 2), aux = scene.RenderAux(kNv21, 6);
  const test::HostMemWatch watch;
  const int failures = test::FailEachAllocationInTurn([&] { RunLifeCycle(GetParam(), main, aux); });
  EXPECT_GT(failures, 10);
  EXPECT_EQ(watch.live_blocks(), 0);
  RecordProperty("failures", failures);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AllocationFailures,
                         testing::Values(Road{"stereo", {}}, Road{"segmentation", {{20, 10, 60, 50}}}),
                         [](const testing::TestParamInfo<Road>& road) {
                           return std::string(road.param.name);
                         });

}  // namespace
}  // namespace zeltora
