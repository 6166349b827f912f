// Each call that starts the driver or makes a program runs out of memory, once or every time, while an
// instance takes the segmentation road. Once: the next frames try again, and depth comes; the frames while
// it is tried again may say ZELTORA_OUT_OF_MEMORY, from the 13th in a row. Every time: the frames come out
// unblurred, and from the 13th in a row the status says so.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/filmed_scene.h"
#include "support/opencl_stand_in/opencl_stand_in.h"

namespace zeltora {
namespace {

using test::FilmedScene;

constexpr int kFirstReportedFailure = 13;
// The first network waits for the kernels to build, which in a cold cache under a sanitizer takes a minute.
constexpr int kCallsForDepth = 6000;
constexpr int kCallsFailing = 300;

const char* const kStartingEntries[] = {"clGetPlatformIDs", "clGetDeviceIDs", "clCreateContext",
                                        "clCreateCommandQueue", "clCreateProgramWithSource"};

class DriverStart : public testing::TestWithParam<const char*> {
 protected:
  // The stand-in stays loaded, to count the failures of one start after another.
  static void SetUpTestSuite() {
    ASSERT_NE(dlopen("libOpenCL.so", RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  }

  void TearDown() override { test::FailInStandIn(GetParam(), 0); }

  struct Life {
    int first_blurred = 0;  // the call, or 0
    int first_failure = 0;  // the call of the first status other than 0, or 0
    int failures_after_it = 0;
    int calls = 0;
  };

  // Calls at a camera's pace, `calls` of them or until one comes out blurred.
  static Life Live(int calls, bool until_blurred) {
    const FilmedScene camera(test::kSegmentationRoad);
    ZeltoraHandle handle = nullptr;
    EXPECT_EQ(QVX_ZELT_Init(&handle, 0), ZELTORA_OK);
    camera.SetUp(handle);
    test::TestImage output = FilmedScene::Output();
    Life life;
    for (int call = 1; call <= calls && !(until_blurred && life.first_blurred); ++call) {
      const StatusCode status = camera.Process(handle, output);
      if (status != ZELTORA_OK && !life.first_failure) life.first_failure = call;
      if (life.first_failure) life.failures_after_it += status == ZELTORA_OUT_OF_MEMORY;
      if (status == ZELTORA_OK && camera.IsBlurred(output) && !life.first_blurred) life.first_blurred = call;
      life.calls = call;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QVX_ZELT_Uninit(&handle);
    return life;
  }
};

TEST_P(DriverStart, ThatRanOutOfMemoryOnceIsTriedAgain) {
  test::FailInStandIn(GetParam(), 1);
  const Life life = Live(kCallsForDepth, true);
  EXPECT_NE(life.first_blurred, 0) << "no depth after " << life.calls << " calls";
  EXPECT_TRUE(life.first_failure == 0 || life.first_failure >= kFirstReportedFailure) << life.first_failure;
}

TEST_P(DriverStart, ThatRunsOutOfMemoryEveryTimeSaysSo) {
  test::FailInStandIn(GetParam(), test::kAlways);
  const Life life = Live(kCallsFailing, false);
  EXPECT_EQ(life.first_blurred, 0);
  EXPECT_GE(life.first_failure, kFirstReportedFailure);
  EXPECT_EQ(life.failures_after_it, life.calls - life.first_failure + 1)
      << "first failure at call " << life.first_failure;
}

INSTANTIATE_TEST_SUITE_P(EachEntry, DriverStart, testing::ValuesIn(kStartingEntries));

}  // namespace
}  // namespace zeltora
