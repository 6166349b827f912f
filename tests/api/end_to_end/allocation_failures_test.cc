// Every allocation of a whole life cycle fails in turn, with the real engines, on both roads. Whatever
// failed, depth comes, or the status says why not: blurred frames come out within a bounded number of calls,
// or from the 13th call on the status is a failure. No failure shows before the 13th call, and nothing is
// left allocated.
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
constexpr int kFirstReportedFailure = 13;
// Without failures either road blurs within a few calls. On the segmentation road the first map waits for
// the GPU's kernels to build, and so does the first one after a model that had to be made anew, which under a
// sanitizer takes seconds.
constexpr int kCallsForDepth = 1500;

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
  bool blurred = false;
  StatusCode status = ZELTORA_OK;
  for (int call = 1; call <= kCallsForDepth && !blurred && status == ZELTORA_OK; ++call) {
    status = QVX_ZELT_Process(handle, main.get(), aux.get(), &params, &focus, output.get());
    if (call < kFirstReportedFailure) {
      EXPECT_EQ(status, ZELTORA_OK) << "call " << call;
    } else {
      EXPECT_TRUE(status == ZELTORA_OK || status == ZELTORA_OUT_OF_MEMORY ||
                  status == ZELTORA_INVALID_ARGUMENT)
          << status;
    }
    EXPECT_TRUE(output.PaddingIntact());
    blurred = status == ZELTORA_OK && test::Samples(output.plane(0)) != test::Samples(main.plane(0));
    // A camera's pace: the start-up thread and the worker reach their allocations while calls go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(blurred || status != ZELTORA_OK)
      << "no depth after " << kCallsForDepth << " calls, and no status";
  QVX_ZELT_Uninit(&handle);
}

class AllocationFailures : public testing::TestWithParam<Road> {};

TEST_P(AllocationFailures, EveryAllocationOfALifeCycleMayFail) {
  test::StereoScene scene(kWidth, kHeight);
  scene.planes = {{.depth = 20 * scene.main.fx / 3}, {20 * scene.main.fx / 9, 0.3, 0.2, 0.7, 0.8}};
  const TestImage main = scene.RenderMain(kNv21, 2), aux = scene.RenderAux(kNv21, 6);
  const test::HostMemWatch watch;
  int run = 0;
  const int failures = test::FailEachAllocationInTurn([&] {
    SCOPED_TRACE(testing::Message() << "allocation " << ++run << " failing");
    RunLifeCycle(GetParam(), main, aux);
  });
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
