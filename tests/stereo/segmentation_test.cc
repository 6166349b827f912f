// The segmentation road, against a runner of this program's own whose subject is whatever is bright.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "runner/model_runner.h"
#include "support/stereo_engine.h"

namespace zeltora {
namespace {

constexpr int kColumns = 24;
constexpr int kRows = 16;
constexpr int32_t kModelId = 28;

struct RunnerLog {
  int created = 0;
  int destroyed = 0;
  int calls_until_failure = 0;
  int runs_failing = 0;  // the next runs fail with `run_failure`
  StatusCode run_failure = kOutOfMemory;
  StatusCode create_status = kOk;  // of the next creation, which makes an instance all the same
  std::vector<uint8_t> chroma;
} runner;

StatusCode NextStatus() { return --runner.calls_until_failure == 0 ? kOutOfMemory : kOk; }

}  // namespace

struct ModelInstance {};

StatusCode ModelRunner_Create(HostMemHandle, int32_t model_id, ModelInstance** instance) {
  if (model_id != kModelId) return kInvalidArgument;
  ++runner.created;
  *instance = new ModelInstance;
  return std::exchange(runner.create_status, kOk);
}

void ModelRunner_Destroy(ModelInstance** instance) {
  ++runner.destroyed;
  delete *instance;
}

StatusCode ModelRunner_GetSizes(const ModelInstance*, uint32_t* columns, uint32_t* rows, uint32_t*) {
  *columns = kColumns;
  *rows = kRows;
  return kOk;
}

StatusCode ModelRunner_ClearMask(ModelInstance*) { return NextStatus(); }

StatusCode ModelRunner_SetInput(ModelInstance*, const PlanarImage* source, const CropRect*, int32_t degrees,
                                uint8_t* input, ResampleMode) {
  if (source->format != kNv21) return kUnsupported;
  runner.chroma = test::Samples(Image_Plane(*source, 1));
  for (int i = 0; i < kColumns * kRows; ++i) {
    double x = (i % kColumns + 0.5) / kColumns, y = (i / kColumns + 0.5) / kRows;
    for (int turned = 0; turned < degrees; turned += 90) x = std::exchange(y, 1 - x);
    std::fill_n(input + 3 * i, 3, Image_Plane(*source, 0).at(x * source->width, y * source->height));
  }
  return NextStatus();
}

StatusCode ModelRunner_Run(ModelInstance*, const uint8_t* input, uint8_t* labels) {
  if (runner.runs_failing > 0) {
    --runner.runs_failing;
    return runner.run_failure;
  }
  for (int i = 0; i < kColumns * kRows; ++i) labels[i] = input[3 * i] > 128;
  return NextStatus();
}

namespace {

using test::Samples;
using testing::Each;

class Segmentation : public testing::Test {
 protected:
  Segmentation() { runner = {}; }

  // The subject covers columns 12..47 and rows 12..35.
  Plane<uint8_t> Process(int32_t pose, uint32_t model_id = kModelId, int32_t region_count = 1,
                         StatusCode status = kOk) {
    FillPlane(frame_.plane(0), 0);
    FillPlane(frame_.plane(0).Window(12, 12, 36, 24), 255);
    const FocusRect rect{};
    const FocusRegions regions{&rect, &pose, region_count};
    Stereo_SetFocusRegions(engine_.get(), &regions);
    Stereo_SetSegmentation(engine_.get(), kSegmentationOn, model_id, 0);
    EXPECT_EQ(Stereo_Process(engine_.get(), frame_.get(), frame_.get(), 0, true), status);
    return Image_Plane(*Stereo_GetDepthMap(engine_.get()), 0);
  }

  test::StereoEnginePtr engine_{Stereo_Create(nullptr, 144, 96, 144, 96, kStereoModeVideo, nullptr)};
  test::TestImage frame_{kNv21, 144, 96, 4};
};

TEST_F(Segmentation, MarksTheSubjectWhereItIsInTheFrameHoweverItWasTurned) {
  for (const int32_t pose : {0, 2, 3, 4, 9}) {
    const Plane<uint8_t> map = Process(pose);
    EXPECT_THAT(Samples(map.Window(14, 14, 26, 18)), Each(kSubjectDepthCode)) << pose;
    EXPECT_THAT(Samples(map.Rows(38, 58)), Each(kBackgroundDepthCode)) << pose;
    EXPECT_THAT(Samples(map.Window(50, 0, 94, 96)), Each(kBackgroundDepthCode)) << pose;
  }
  EXPECT_EQ(runner.created, 1);
  Stereo_SetSegmentation(engine_.get(), kSegmentationOff, kModelId, 0);
  engine_.reset();
  EXPECT_EQ(runner.destroyed, 1);
}

TEST_F(Segmentation, InterleavesTheChromaOfYv12) {
  frame_ = test::TestImage::Noise(kYv12, 144, 96, 4);
  EXPECT_EQ(Process(0).at(30, 20), kSubjectDepthCode);
  EXPECT_EQ(runner.chroma[5 * 144 + 14], frame_.plane(1).at(7, 5));
  EXPECT_EQ(runner.chroma[5 * 144 + 15], frame_.plane(2).at(7, 5));
}

// A runner that fails leaves a flat map, and memory that it lacked, its own or the engine's, says so. A run
// that fails is run once more, and a failure of the first alone costs nothing.
TEST_F(Segmentation, NeedsARegionAndGivesAFlatMapWhereTheRunnerFails) {
  EXPECT_THAT(Samples(Process(0, kModelId + 1, 0)), Each(0));
  EXPECT_THAT(Samples(Process(0, kModelId + 1)), Each(kBackgroundDepthCode));
  struct Case {
    int failing_call;  // 1 for the mask, 2 for the input, 3 for the run, with kOutOfMemory
    int runs_failing;
    StatusCode run_failure;
    bool subject;
    StatusCode status;
  };
  constexpr StatusCode kEngineOutOfMemory = 1, kCannotRun = 7;
  for (const Case& c :
       {Case{1, 0, kOk, false, kOutOfMemory}, Case{2, 0, kOk, false, kOutOfMemory},
        Case{3, 0, kOk, true, kOk}, Case{0, 1, kOutOfMemory, true, kOk}, Case{0, 1, kCannotRun, true, kOk},
        Case{0, 2, kOutOfMemory, false, kOutOfMemory}, Case{0, 2, kEngineOutOfMemory, false, kOutOfMemory},
        Case{0, 2, kCannotRun, false, kOk}}) {
    SCOPED_TRACE(testing::Message() << c.failing_call << " " << c.runs_failing << " " << c.run_failure);
    runner.runs_failing = 0;
    EXPECT_EQ(Process(0).at(30, 20), kSubjectDepthCode);
    runner.calls_until_failure = c.failing_call;
    runner.runs_failing = c.runs_failing;
    runner.run_failure = c.run_failure;
    const Plane<uint8_t> map = Process(0, kModelId, 1, c.status);
    if (c.subject) {
      EXPECT_EQ(map.at(30, 20), kSubjectDepthCode);
    } else {
      EXPECT_THAT(Samples(map), Each(kBackgroundDepthCode));
    }
  }
}

// Memory that ran out, for the runner or for the inference engine below it, leaves no half-made model: the
// next frame tries again. A model that cannot load for another reason, such as the lack of a GPU, is kept.
TEST_F(Segmentation, TriesAgainOnlyAModelThatLackedMemory) {
  struct Case {
    StatusCode create_status;
    StatusCode reported;
    int creations_after_two_calls;
  };
  constexpr StatusCode kEngineOutOfMemory = 1, kGpuFailure = 9;
  for (const Case& c : {Case{kOutOfMemory, kOutOfMemory, 2}, Case{kEngineOutOfMemory, kOutOfMemory, 2},
                        Case{kGpuFailure, kOk, 1}, Case{kModelHasNoNetwork, kOk, 1}}) {
    engine_.reset(Stereo_Create(nullptr, 144, 96, 144, 96, kStereoModeVideo, nullptr));
    runner = {.create_status = c.create_status};
    EXPECT_EQ(Stereo_SetSegmentation(engine_.get(), kSegmentationOn, kModelId, 0), c.reported);
    EXPECT_EQ(runner.destroyed, c.reported == kOutOfMemory ? 1 : 0);
    EXPECT_EQ(Stereo_SetSegmentation(engine_.get(), kSegmentationOn, kModelId, 0), kOk);
    EXPECT_EQ(runner.created, c.creations_after_two_calls) << c.create_status;
  }
}

}  // namespace
}  // namespace zeltora
