// Every allocation of a whole life cycle fails in turn, with the real engines, on both roads. Whatever
// failed, depth comes, or the status says why not: blurred frames come out within a bounded number of calls,
// or from the 13th call on the status is a failure. No failure shows before the 13th call, and nothing is
// left allocated.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/filmed_scene.h"
#include "support/faults.h"

namespace zeltora {
namespace {

using test::FilmedScene;
using test::Road;

constexpr int kFirstReportedFailure = 13;
// Without failures either road blurs within a few calls. On the segmentation road the first map waits for
// the GPU's kernels to build, and so does the first one after a model that had to be made anew, which under a
// sanitizer takes seconds.
constexpr int kCallsForDepth = 1500;

void RunLifeCycle(const FilmedScene& camera) {
  ZeltoraHandle handle = nullptr;
  if (QVX_ZELT_Init(&handle, 0) != ZELTORA_OK) {
    EXPECT_EQ(handle, nullptr);
    return;
  }
  camera.SetUp(handle);
  test::TestImage output = FilmedScene::Output();
  bool blurred = false;
  StatusCode status = ZELTORA_OK;
  for (int call = 1; call <= kCallsForDepth && !blurred && status == ZELTORA_OK; ++call) {
    status = camera.Process(handle, output);
    if (call < kFirstReportedFailure) {
      EXPECT_EQ(status, ZELTORA_OK) << "call " << call;
    } else {
      EXPECT_TRUE(status == ZELTORA_OK || status == ZELTORA_OUT_OF_MEMORY ||
                  status == ZELTORA_INVALID_ARGUMENT)
          << status;
    }
    EXPECT_TRUE(output.PaddingIntact());
    blurred = status == ZELTORA_OK && camera.IsBlurred(output);
    // A camera's pace: the start-up thread and the worker reach their allocations while calls go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(blurred || status != ZELTORA_OK)
      << "no depth after " << kCallsForDepth << " calls, and no status";
  QVX_ZELT_Uninit(&handle);
}

class AllocationFailures : public testing::TestWithParam<Road> {};

TEST_P(AllocationFailures, EveryAllocationOfALifeCycleMayFail) {
  const FilmedScene camera(GetParam());
  const test::HostMemWatch watch;
  int run = 0;
  const int failures = test::FailEachAllocationInTurn([&] {
    SCOPED_TRACE(testing::Message() << "allocation " << ++run << " failing");
    RunLifeCycle(camera);
  });
  EXPECT_GT(failures, 10);
  EXPECT_EQ(watch.live_blocks(), 0);
  RecordProperty("failures", failures);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AllocationFailures,
                         testing::Values(test::kStereoRoad, test::kSegmentationRoad), test::RoadName);

}  // namespace
}  // namespace zeltora
