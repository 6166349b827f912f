// Every call that the driver's start makes, through the network's first run, runs out of memory once with
// either code: the next frames try again, and both roads blur. The calls are those of the entry list that a
// start is seen to make: each call of an entry that it makes a few times, the first and the last of one that
// it makes for each kernel or tensor.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/driver_start/camera_life.h"
#include "nn/gpu/opencl/entries.h"
#include "support/opencl_stand_in/opencl_stand_in.h"

namespace zeltora {
namespace {

using nn::gpu::ClError;
using test::Call;
using test::CameraLife;

constexpr int kCallsForDepth = 6000;
constexpr int kCallsForStereoDepth = 200;
constexpr int kEveryCallUpTo = 8;

#define SWEEP_NAME(name, ...) #name,
constexpr const char* kEntryNames[] = {ZELTORA_CL_ENTRIES(SWEEP_NAME)};
#undef SWEEP_NAME

struct FailingCall {
  const char* entry;
  int number;  // 1 for the entry's first call
  ClError code;
};

std::vector<int> CallCounts() {
  std::vector<int> counts;
  for (const char* entry : kEntryNames) counts.push_back(test::CallsInStandIn(entry));
  return counts;
}

// The calls that a start makes, up to the first blurred frame.
std::vector<FailingCall> CallsOfAStart() {
  if (!dlopen("libOpenCL.so", RTLD_NOW | RTLD_GLOBAL)) return {};
  const std::vector<int> before = CallCounts();
  std::vector<int> after;
  {
    CameraLife life;
    if (!test::EndsBlurred(life.LiveUntilBlurred(test::kSegmentationRoad, kCallsForDepth))) return {};
    after = CallCounts();
  }
  std::vector<FailingCall> calls;
  for (size_t entry = 0; entry < std::size(kEntryNames); ++entry) {
    const int made = after[entry] - before[entry];
    for (int number = 1; number <= made; ++number) {
      if (made > kEveryCallUpTo && number != 1 && number != made) continue;
      for (const ClError code : {nn::gpu::kClOutOfHostMemory, nn::gpu::kClOutOfResources})
        calls.push_back({kEntryNames[entry], number, code});
    }
  }
  return calls;
}

std::string RowName(const testing::TestParamInfo<FailingCall>& row) {
  return std::string(row.param.entry) + "_" + std::to_string(row.param.number) +
         (row.param.code == nn::gpu::kClOutOfHostMemory ? "_host" : "_device");
}

class StartSweep : public testing::TestWithParam<FailingCall> {
 protected:
  void TearDown() override { test::FailInStandIn(GetParam().entry, 0); }
};

TEST_P(StartSweep, ACallThatRanOutOfMemoryOnceIsTriedAgainAndBothRoadsBlur) {
  const FailingCall& call = GetParam();
  test::FailInStandIn(call.entry, {.times = 1, .code = call.code, .after = call.number - 1});
  CameraLife life;
  const std::vector<Call> segmentation = life.LiveUntilBlurred(test::kSegmentationRoad, kCallsForDepth);
  EXPECT_TRUE(test::EndsBlurred(segmentation)) << "no depth after " << segmentation.size() << " calls";
  const int first_failure = test::FirstOtherThan(segmentation, ZELTORA_OK);
  EXPECT_TRUE(first_failure == 0 || first_failure >= test::kFirstReportedFailure) << first_failure;
  EXPECT_TRUE(test::EndsBlurred(life.LiveUntilBlurred(test::kStereoRoad, kCallsForStereoDepth)));
  EXPECT_TRUE(test::EndsBlurred(life.LiveUntilBlurred(test::kSegmentationRoad, kCallsForDepth)));
}

INSTANTIATE_TEST_SUITE_P(EachCallOfAStart, StartSweep, testing::ValuesIn(CallsOfAStart()), RowName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StartSweep);

}  // namespace
}  // namespace zeltora
