/*
 * Calls the library through its exported functions, with fake engines behind them, and checks the
 * returned status, the pixels written and the arguments that reached the engines. The usual order
 * is Init, the crops, perhaps a calibration, then frames and Uninit; the Instance fixture does the
 * first and the last. The first accepted frame also sets off a start-up on another thread, so
 * tests that depend on its outcome hold it, release it or wait for it. Later tests repeat whole
 * life cycles while allocations fail or another instance runs.
 */
#include <gmock/gmock.h>

#include <functional>
#include <limits>
#include <thread>

#include "api/failing_new.h"
#include "api/instance.h"
#include "support/calibration_fixture.h"
#include "support/faults.h"

namespace zeltora {
namespace {

using test::Arguments;
using test::EngineState;
using test::Instance;
using test::NumberedFrame;
using test::TestImage;

class Exports : public testing::Test {
 protected:
  // The test body's locals, instances and threads included, are gone by now, while the fixture's
  // members still live, so a block counted here was not given back by Uninit.
  void TearDown() override { EXPECT_EQ(memory.live_blocks(), 0); }

  test::FakeEngines engines;
  test::HostMemWatch memory;
};

TEST_F(Exports, VersionIsOneConstantRecord) {
  EXPECT_EQ(QVX_ZELT_GetVersion(), QVX_ZELT_GetVersion());
  EXPECT_EQ(QVX_ZELT_GetVersion()->minor, 12523);
  EXPECT_STREQ(QVX_ZELT_GetVersion()->build_date, "11/09/2021");
}

TEST_F(Exports, NullArgumentsGetAStatus) {
  EXPECT_EQ(QVX_ZELT_Init(nullptr, 0), 1);
  EXPECT_EQ(QVX_ZELT_Uninit(nullptr), 0);
  ZeltoraHandle handle = nullptr;
  ASSERT_EQ(QVX_ZELT_Init(&handle, 0), 0);
  EXPECT_EQ(engines.state().last_call["Bokeh_SetThreadCount"], Arguments{1});

  const CameraCropInfo crop = {};
  const CalibrationData no_data = {nullptr, 2048};
  const ProcessParams params = {};
  TestImage frame = NumberedFrame(1);
  PlanarImage* image = frame.get();
  // No crop has been set, and a complete frame call without one gets 1, so the 2 shows that null
  // arguments are checked first. The fifth argument may be null: Instance::Process passes null by
  // default and succeeds.
  const StatusCode statuses[] = {
      QVX_ZELT_SetCameraImageInfo(nullptr, &crop),
      QVX_ZELT_SetCameraImageInfo(handle, nullptr),
      QVX_ZELT_SetCaliData(nullptr, &no_data),
      QVX_ZELT_SetCaliData(handle, nullptr),
      QVX_ZELT_SetCaliData(handle, &no_data),
      QVX_ZELT_Process(nullptr, image, image, &params, nullptr, image),
      QVX_ZELT_Process(handle, nullptr, image, &params, nullptr, image),
      QVX_ZELT_Process(handle, image, nullptr, &params, nullptr, image),
      QVX_ZELT_Process(handle, image, image, nullptr, nullptr, image),
      QVX_ZELT_Process(handle, image, image, &params, nullptr, nullptr),
      QVX_ZELT_Reset(nullptr),
  };
  EXPECT_THAT(statuses, testing::Each(2));
  EXPECT_EQ(QVX_ZELT_Reset(handle), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(QVX_ZELT_Uninit(&handle), 0);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(Exports, FramesAreRefusedUntilTheEngineHasTakenTheCrops) {
  Instance instance;
  EXPECT_EQ(instance.Process(), 1);
  // SetCrop itself expects success, so a crop with a zero in it is accepted here and refused only
  // when a frame arrives.
  instance.SetCrop({128, 96, 0, 192, 0});
  EXPECT_EQ(instance.Process(), 1);
  instance.SetCrop({128, 96, 256, 192, 450});
  engines.Set(&EngineState::crop_status, kOutOfMemory);
  EXPECT_EQ(instance.Process(), 1);
  EXPECT_TRUE(instance.OutputIsUntouched());
  EXPECT_EQ(engines.state().last_call["Bokeh_SetOrientation"], Arguments{0});

  engines.Set(&EngineState::crop_status, kOk);
  instance.SetCrop({128, 96, 256, 192, 270});
  EXPECT_EQ(instance.Process(), 0);
  EXPECT_TRUE(instance.OutputIsCopy());
  EngineState state = engines.state();
  // The crop's fifth value arrives as quarter turns, 270 / 90 = 3, while its first four go on
  // unchanged in the next call.
  EXPECT_EQ(state.last_call["Bokeh_SetOrientation"], Arguments{3});
  EXPECT_EQ(state.last_call["Bokeh_SetCropGeometry"], (Arguments{38, 128, 96, 256, 192, 0.5, 0.25}));
  EXPECT_EQ(state.last_call["Bokeh_SetCalibration"], Arguments{120});
  EXPECT_EQ(state.last_call["Bokeh_SetSpreadRatios"], (Arguments{0.167f, 0.125f}));
  EXPECT_EQ(state.last_call["Bokeh_SetSmoothing"], Arguments{0.3f});
  EXPECT_EQ(state.last_call["Bokeh_SetBlurLevel"], Arguments{3});
  EXPECT_EQ(state.last_call["Bokeh_SetLevelRange"], (Arguments{1, 4}));
}

TEST_F(Exports, UndecodableCalibrationKeepsTheEarlierOne) {
  Instance instance;
  const test::Bytes good = test::IdealPair().Container();
  const test::Bytes noise = test::Random().Bytes(2048);
  const auto set = [&](CalibrationData data) { return QVX_ZELT_SetCaliData(instance.handle, &data); };
  EXPECT_EQ(set({good.data(), 2048}), 0);
  EXPECT_EQ(set({noise.data(), 2048}), 2);
  for (int32_t size : {0, -2048, 2047}) EXPECT_EQ(set({good.data(), size}), 2);

  instance.SetCrop();
  EXPECT_EQ(instance.Process(), 0);
  engines.WaitForStartUps(1);
  EXPECT_EQ(engines.state().bokeh_calibration->main_intrinsics.fx, 1500);
  EXPECT_EQ(engines.state().stereo_calibration, engines.state().bokeh_calibration);
}

// Such a record decodes, but no point can be placed on the image with it.
TEST_F(Exports, CalibrationWhoseCamerasCannotProjectKeepsTheEarlierOne) {
  Instance instance;
  const test::IdealPair ideal;
  const test::Bytes good = ideal.Container();
  CalibrationData data = test::AsCalibrationData(good);
  ASSERT_EQ(QVX_ZELT_SetCaliData(instance.handle, &data), 0);
  const CalibrationRecord earlier = instance.context().calibration;
  ASSERT_EQ(earlier.main_intrinsics.fx, 1500);

  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // fx, fy, cx, cy of the main camera, then of the auxiliary one.
  for (const int position : {0, 1, 2, 3, 10, 11, 12, 13}) {
    // Zero is refused for cx and cy as well as for the focal lengths, and 1e300 although it is
    // finite. Each record differs from the good one in a single position.
    for (const double nonsense :
         {std::numeric_limits<double>::quiet_NaN(), kInfinity, -kInfinity, 0.0, 1e300}) {
      std::vector<double> values = ideal.Values();
      values[position] = nonsense;
      const test::Bytes bytes = test::ContainerOf(values);
      data = test::AsCalibrationData(bytes);
      EXPECT_EQ(QVX_ZELT_SetCaliData(instance.handle, &data), 2) << position << " " << nonsense;
      EXPECT_EQ(instance.context().calibration, earlier) << position << " " << nonsense;
    }
  }
}

TEST_F(Exports, BadImagesAreRefusedAtOnceAndLeaveTheInstanceUsable) {
  struct Images {
    PlanarImage main, aux, output;
  };
  // A fault in the main image's format or width is repeated in the output, so that a mismatch
  // between the two is not what gets refused. The last three entries are faults only by comparison
  // with the frame accepted before.
  const std::pair<const char*, std::function<void(Images&)>> faults[] = {
      {"YUYV", [](Images& i) { i.main.format = i.output.format = kYuyv; }},
      {"I420", [](Images& i) { i.aux.format = kI420; }},
      {"no luma", [](Images& i) { i.main.plane[0] = nullptr; }},
      {"no chroma", [](Images& i) { i.aux.plane[1] = nullptr; }},
      {"no output chroma", [](Images& i) { i.output.plane[1] = nullptr; }},
      {"no height", [](Images& i) { i.aux.height = 0; }},
      {"negative width", [](Images& i) { i.main.width = i.output.width = -64; }},
      {"short pitch", [](Images& i) { i.main.pitch[1] = 63; }},
      {"negative pitch", [](Images& i) { i.output.pitch[0] = -64; }},
      {"smaller output", [](Images& i) { i.output.height = 46; }},
      {"other output format", [](Images& i) { i.output.format = kNv12; }},
      {"main size changes", [](Images& i) { i.main.width = i.output.width = 32; }},
      {"main format changes", [](Images& i) { i.main.format = i.output.format = kNv12; }},
      {"auxiliary size changes", [](Images& i) { i.aux.height = 24; }},
  };
  Instance instance;
  instance.SetCrop();
  ASSERT_EQ(instance.Process(), 0);
  instance.output = TestImage(kNv21, 64, 48);
  for (const auto& [name, fault] : faults) {
    // These are copies of the image descriptions, whose planes still point into the instance's
    // buffers: a fault does not outlast its pass, yet a stray write would land in instance.output.
    Images i = {*instance.main, *instance.aux, *instance.output};
    fault(i);
    EXPECT_EQ(QVX_ZELT_Process(instance.handle, &i.main, &i.aux, &instance.params, nullptr, &i.output), 2)
        << name;
  }
  EXPECT_TRUE(instance.OutputIsUntouched());
  // The 14 refusals must not count as failing frames: 13 of those in a row would turn the reported
  // status, and this good frame would not get 0.
  EXPECT_EQ(instance.Process(), 0);
  EXPECT_EQ(test::NumberOf(*instance.output), 1);
}

// An odd width's chroma row ends with a pair of its own, for the last column: a shorter pitch is refused, and
// the copy of the first frame has the whole pair.
TEST_F(Exports, ChromaRowsOfAnOddWidthHoldWholePairs) {
  for (const PixelFormat format : {kNv12, kNv21}) {
    Instance instance;
    instance.SetCrop();
    instance.main = TestImage::Noise(format, 65, 49);
    instance.aux = TestImage::Noise(format, 65, 49, 0, 2);
    // 65 columns need 33 chroma pairs, and 33 * 2 = 66 bytes. A pitch of 65 would cut the last
    // pair in half.
    ASSERT_EQ(instance.main.plane(1).width, 66);
    const TestImage output(format, 65, 49);
    for (const int32_t short_pitch : {64, 65}) {
      PlanarImage main = *instance.main, short_output = *output;
      main.pitch[1] = short_output.pitch[1] = short_pitch;
      const auto process = [&](PlanarImage m, PlanarImage o) {
        return QVX_ZELT_Process(instance.handle, &m, instance.aux.get(), &instance.params, nullptr, &o);
      };
      EXPECT_EQ(process(main, *output), 2) << format << ", main chroma pitch " << short_pitch;
      EXPECT_EQ(process(*instance.main, short_output), 2)
          << format << ", output chroma pitch " << short_pitch;
    }
    EXPECT_EQ(test::Pixels(*output), test::Pixels(*TestImage(format, 65, 49)));
    EXPECT_EQ(instance.Process(), 0);
    EXPECT_TRUE(instance.OutputIsCopy());
  }
}

TEST_F(Exports, OnlyTheFirstSixteenRegionsInsideTheFrameCount) {
  Instance instance;
  instance.SetCrop();
  // Returns what the engine was last given: for each region kept, the first number of its
  // rectangle, then its entry in `values`.
  const auto regions_seen = [&](const FocusRect* rects, const int32_t* values, int32_t count) {
    const FocusInfo focus = {{}, rects, values, count};
    EXPECT_EQ(instance.Process(&focus), 0);
    return engines.state().last_call["Bokeh_SetFocusRegions"];
  };
  // The last two numbers are inclusive, so 63, 47 fits the 64 x 48 frame, while 64 or 48 does not.
  // Negative starts and rectangles without extent, such as 3 to 3, are dropped too. That leaves
  // indices 0 and 7, with the values 10 and 17.
  const FocusRect rects[] = {{0, 0, 63, 47}, {1, 0, 64, 9}, {2, 0, 9, 48}, {3, 0, 3, 9},
                             {-1, 0, 9, 9},  {4, -1, 9, 9}, {5, 9, 9, 9},  {6, 1, 9, 9}};
  const int32_t values[] = {10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(regions_seen(rects, values, 8), (Arguments{0, 10, 6, 17}));
  EXPECT_EQ(regions_seen(rects, nullptr, 1), (Arguments{0, 0}));
  EXPECT_EQ(regions_seen(nullptr, values, 8), Arguments{});
  EXPECT_EQ(regions_seen(rects, values, -3), Arguments{});
  // Both arrays hold 16 entries against a count of 40, so reading past the limit would run off
  // their ends. Sixteen regions give 16 * 2 = 32 arguments, each of them 1.
  EXPECT_EQ(regions_seen(std::vector<FocusRect>(16, {1, 1, 9, 9}).data(), std::vector(16, 1).data(), 40),
            Arguments(32, 1));
}

TEST_F(Exports, FailedStartUpShowsOnTheThirteenthFrameAndCopiesUntilThen) {
  // While creation is held, the first frame cannot meet the failure, so the run of failing frames
  // begins in the loop below.
  engines.Set(&EngineState::hold_stereo_creation, true);
  engines.Set(&EngineState::fail_stereo_creation, true);
  Instance instance;
  instance.SetCrop();
  EXPECT_EQ(instance.Process(), 0);
  engines.ReleaseAll();
  engines.WaitForStartUps(1);
  for (int frame = 1; frame <= 14; ++frame) {
    EXPECT_EQ(instance.Process(), frame <= 12 ? 0 : 2) << frame;
    EXPECT_TRUE(frame <= 12 ? instance.OutputIsCopy() : instance.OutputIsUntouched()) << frame;
  }
}

TEST_F(Exports, InitWithoutAThreadFails) {
  const test::NoNewThreads no_threads;
  // The handle starts out non-null, so the null found below must have been written by Init.
  ZeltoraHandle handle = &handle;
  EXPECT_EQ(QVX_ZELT_Init(&handle, 0), 4);
  EXPECT_EQ(handle, nullptr);
}

// Frames go on until one is rendered or a failure is reported, which no call before the 13th may report.
// The images are the caller's, made before any allocation is made to fail.
void RunLifeCycle(const TestImage& frame, TestImage& output) {
  ZeltoraHandle handle = &handle;
  if (const StatusCode status = QVX_ZELT_Init(&handle, 0); status != 0) {
    EXPECT_EQ(status, 4);
    EXPECT_EQ(handle, nullptr);
    return;
  }
  const CameraCropInfo crop = {64, 48, 64, 48, 0};
  QVX_ZELT_SetCameraImageInfo(handle, &crop);
  const ProcessParams params = {100, 0};
  // The loop has no limit of its own: it ends once the start-up is over and a frame is rendered,
  // or once a failure has lasted long enough to be reported. Yielding lets the start-up thread
  // run.
  for (int call = 1;; ++call, std::this_thread::yield()) {
    // Clearing the luma removes the number left by the previous call, so a 7 found afterwards was
    // written by this one.
    FillPlane(output.plane(0), 0);
    const StatusCode status =
        QVX_ZELT_Process(handle, frame.get(), frame.get(), &params, nullptr, output.get());
    if (call < 13) {
      EXPECT_EQ(status, 0) << "call " << call;
    }
    EXPECT_TRUE(status == 2 || status == 4 || (status == 0 && test::NumberOf(*output) == 7)) << status;
    if (status != 0 || test::IsRendered(*output)) break;
  }
  QVX_ZELT_Uninit(&handle);
}

void RunFreshLifeCycle() {
  const TestImage frame = NumberedFrame(7, 64, 48, kYv12);
  TestImage output(kYv12, 64, 48);
  RunLifeCycle(frame, output);
}

// The blocks listed below add up to 1 + 2 + 2 + 2 + 2 * 2 = 11.
TEST_F(Exports, EveryAllocationMayFail) {
  // The context, two engines, two depth maps, two ring images and two pairs of item images.
  EXPECT_EQ(test::FailEachAllocationInTurn(RunFreshLifeCycle), 11);
}

// Also the allocations of the standard library's containers and the library's own objects, on every thread.
TEST_F(Exports, EveryOperatorNewMayFail) {
  const TestImage frame = NumberedFrame(7, 64, 48, kYv12);
  TestImage output(kYv12, 64, 48);
  EXPECT_GT(test::FailEachInTurn(test::NewFailNth, [&] { RunLifeCycle(frame, output); }), 10);
}

TEST_F(Exports, InstancesRunSideBySide) {
  const auto run = [] {
    for (int i = 0; i < 10; ++i) RunFreshLifeCycle();
  };
  const std::jthread first(run), second(run);
}

TEST_F(Exports, UninitMayMeetTheStartUpThread) {
  for (int i = 1; i <= 20; ++i) {
    engines.Set(&EngineState::hold_stereo_creation, true);
    Instance instance;
    instance.SetCrop();
    EXPECT_EQ(instance.Process(), 0);
    // Uninit waits for the start-up, which is still held, so the release has to come from another
    // thread.
    const std::jthread release([&] { engines.ReleaseAll(); });
    QVX_ZELT_Uninit(&instance.handle);
    // The fakes outlast the instances, so the count grows by one each pass. Reading it right after
    // Uninit shows that the start-up had ended before Uninit returned.
    EXPECT_EQ(engines.state().start_ups_ended, i);
  }
}

}  // namespace
}  // namespace zeltora
