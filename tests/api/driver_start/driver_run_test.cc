// The driver runs out of memory while the network runs: its kernel launches or its maps fail, with either
// code, from a call on or now and then. From the 13th failing frame in a row the status says so, the stereo
// road blurs meanwhile, and depth comes back on the segmentation road when memory does. A run that fails
// now and then costs a few frames of blur at most.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "api/driver_start/camera_life.h"
#include "nn/gpu/opencl/types.h"
#include "support/opencl_stand_in/opencl_stand_in.h"

namespace zeltora {
namespace {

using nn::gpu::ClError;
using test::Call;
using test::CameraLife;
using test::kFirstReportedFailure;
using test::kSegmentationRoad;
using test::kStereoRoad;

// The first network waits for the kernels to build, which in a cold cache under a sanitizer takes a minute.
constexpr int kCallsForDepth = 6000;
// Long enough for the hysteresis and for a few computations.
constexpr int kCallsFailing = 60;
constexpr int kCallsForStatus = 200;
constexpr int kMostFramesLostPerFailedRun = 3;

struct RunningEntry {
  const char* entry;
  ClError code;
};

std::string RowName(const testing::TestParamInfo<RunningEntry>& row) {
  return std::string(row.param.entry) + (row.param.code == nn::gpu::kClOutOfHostMemory ? "_host" : "_device");
}

class DriverRun : public testing::TestWithParam<RunningEntry> {
 protected:
  // The stand-in stays loaded, so that its failures count across starts.
  static void SetUpTestSuite() {
    ASSERT_NE(dlopen("libOpenCL.so", RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  }

  void SetUp() override {
    ASSERT_TRUE(test::EndsBlurred(life_.LiveUntilBlurred(kSegmentationRoad, kCallsForDepth)));
  }
  void TearDown() override { test::FailInStandIn(GetParam().entry, 0); }

  // Lives on the road until `done` holds for the last call and the ones before it, as many as `run`.
  std::vector<Call> LiveUntil(const test::Road& road, int run, bool (*done)(const Call&)) {
    return life_.Live(road, kCallsForStatus, [&](const std::vector<Call>& calls) {
      return std::ssize(calls) >= run && std::all_of(calls.end() - run, calls.end(), done);
    });
  }

  CameraLife life_;
};

bool SaysOutOfMemory(const Call& call) { return call.status == ZELTORA_OUT_OF_MEMORY && !call.blurred; }
bool BlurredAndGood(const Call& call) { return call.status == ZELTORA_OK && call.blurred; }

TEST_P(DriverRun, RunningOutOfMemoryFromACallOnIsSaidFromThe13thFailingFrame) {
  // A few calls into the next run.
  test::FailInStandIn(GetParam().entry, {.times = test::kAlways, .code = GetParam().code, .after = 5});
  const std::vector<Call> failing = life_.Live(kSegmentationRoad, kCallsFailing);
  const int first_failure = test::FirstOtherThan(failing, ZELTORA_OK);
  ASSERT_GE(first_failure, kFirstReportedFailure);
  EXPECT_TRUE(std::all_of(failing.begin() + first_failure - 1, failing.end(), SaysOutOfMemory))
      << "first failure at call " << first_failure;

  // The stereo road does without the GPU.
  const std::vector<Call> stereo = LiveUntil(kStereoRoad, kFirstReportedFailure, BlurredAndGood);
  EXPECT_TRUE(BlurredAndGood(stereo.back())) << stereo.size() << " calls";
  const std::vector<Call> again = LiveUntil(kSegmentationRoad, kFirstReportedFailure, SaysOutOfMemory);
  EXPECT_TRUE(SaysOutOfMemory(again.back())) << again.size() << " calls";

  test::FailInStandIn(GetParam().entry, 0);
  const std::vector<Call> back = LiveUntil(kSegmentationRoad, kFirstReportedFailure, BlurredAndGood);
  EXPECT_TRUE(BlurredAndGood(back.back())) << back.size() << " calls";
}

TEST_P(DriverRun, ARunThatFailsNowAndThenCostsAFewFramesOfBlur) {
  constexpr int kCalls = 400;
  // Far enough apart that no two runs in a row fail: one in the calls of some 40 frames. The pace is taken
  // over four times as many, so that it holds whole runs however long a run takes on this machine.
  constexpr int kFramesBetweenFailures = 40, kPacedFailures = 4;
  const int before = test::CallsInStandIn(GetParam().entry);
  life_.Live(kSegmentationRoad, kCallsForDepth, [&](const std::vector<Call>& calls) {
    return std::ssize(calls) >= kPacedFailures * kFramesBetweenFailures &&
           test::CallsInStandIn(GetParam().entry) > before;
  });
  const int every = (test::CallsInStandIn(GetParam().entry) - before) / kPacedFailures;
  RecordProperty("every", every);
  ASSERT_GT(every, 0);

  test::FailInStandIn(GetParam().entry, {.times = test::kAlways, .code = GetParam().code, .every = every});
  const int start = test::CallsInStandIn(GetParam().entry);
  const std::vector<Call> failing = life_.Live(kSegmentationRoad, kCalls);
  const int failed_runs = (test::CallsInStandIn(GetParam().entry) - start + every - 1) / every;
  const int unblurred = test::CountBlurred(failing, false);
  RecordProperty("failed_runs", failed_runs);
  RecordProperty("unblurred", unblurred);
  EXPECT_GE(failed_runs, 3);
  EXPECT_LE(unblurred, kMostFramesLostPerFailedRun * failed_runs) << failed_runs << " failed runs";
  EXPECT_EQ(test::FirstOtherThan(failing, ZELTORA_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(EachCode, DriverRun,
                         testing::Values(RunningEntry{"clEnqueueNDRangeKernel", nn::gpu::kClOutOfHostMemory},
                                         RunningEntry{"clEnqueueNDRangeKernel", nn::gpu::kClOutOfResources},
                                         RunningEntry{"clEnqueueMapImage", nn::gpu::kClOutOfHostMemory},
                                         RunningEntry{"clEnqueueMapImage", nn::gpu::kClOutOfResources}),
                         RowName);

}  // namespace
}  // namespace zeltora
