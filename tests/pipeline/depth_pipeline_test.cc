/*
 * Numbered frames are pushed through a depth pipeline whose engines are fakes that can be held,
 * made to fail and asked for their last arguments. The number can be read back from the pixels,
 * the auxiliary frame and the focus point, which shows what a rendering was made from. Frame 0
 * launches the start-up, the next frames are copied through while the depth is withheld, and once
 * a depth exists the output is a rendered frame from a fixed distance behind. Holds must be set
 * before the submission they are to catch, because the engines work on another thread.
 */
#include "pipeline/depth_pipeline.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <climits>

#include "fake_engines/fake_engines.h"
#include "support/faults.h"

namespace zeltora {
namespace {

using test::Arguments;
using test::EngineState;
using test::IsRendered;
using test::NumberedFrame;
using test::NumberOf;
using test::Pixels;
using test::TestImage;

constexpr int kAuxOffset = 100;  // an auxiliary frame's number, from its main frame's

class Pipeline : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipeline.Start(), kOk); }

  // The engines are released first, so that no held call is left when the pipeline shuts down. The
  // block count is checked while the pipeline object still exists, so Shutdown itself has to give
  // the memory back.
  void TearDown() override {
    engines.ReleaseAll();
    pipeline.Shutdown();
    EXPECT_EQ(memory.live_blocks(), 0);
  }

  // In place, one image is both main frame and output. Otherwise the output is a new image for
  // each call, so nothing of an earlier result can pass for this one. It is kept in a member for
  // the test to examine.
  StatusCode Submit(int number, FocusPoint point = {}) {
    const TestImage aux = NumberedFrame(number + kAuxOffset, 32, 24);
    TestImage main = NumberedFrame(number);
    output = in_place ? NumberedFrame(number) : TestImage(kNv21, 64, 48, 5);
    focus.point = point;
    return pipeline.SubmitAndRender({in_place ? *output : *main, *aux, *output}, params, focus, nullptr);
  }

  // Frame 0 launches the start-up and is never stored.
  void StartUp() {
    // Held across the submission so that the start-up cannot finish before frame 0 has returned.
    engines.Set(&EngineState::hold_stereo_creation, true);
    ASSERT_EQ(Submit(0), kOk);
    engines.Set(&EngineState::hold_stereo_creation, false);
    engines.WaitForStartUps(1);
  }

  // Stores frames 1 to `count`, and only then lets the depth of frame 1 appear. The worker is left held on
  // the last frame.
  void StoreBeforeFirstDepth(int count) {
    engines.Set(&EngineState::depth_calls_allowed, 0);
    StartUp();
    for (int number = 1; number <= count; ++number) {
      // The focus point is derived from the number, so a rendering also shows whose focus it used.
      ASSERT_EQ(Submit(number, {number, 2 * number}), kOk);
      EXPECT_EQ(Pixels(*output), Pixels(*NumberedFrame(number)));
      // Waits until the worker has taken frame 1, since a newer frame could otherwise replace it
      // before it is picked up.
      engines.WaitForDepthCall(1);
    }
    // The limit counts calls in total: the first may finish and the next one is held.
    engines.Set(&EngineState::depth_calls_allowed, 1);
    engines.WaitForDepthCall(count);
  }

  // With 2 frames stored and a lag of 2, submitting 3 to 7 has to render 1 to 5. The worker stays
  // held meanwhile, so each rendering uses depth 1.
  void ExpectLag(int stored, int lag) {
    StoreBeforeFirstDepth(stored);
    for (int number = stored + 1; number < stored + 6; ++number) {
      ASSERT_EQ(Submit(number, {number, 2 * number}), kOk);
      EXPECT_TRUE(IsRendered(*output));
      EXPECT_EQ(NumberOf(*output), number - lag);
      // Compares the chroma too, which must come from the same stored frame as the luma.
      EXPECT_EQ(test::Samples(output.plane(1)), test::Samples(NumberedFrame(number - lag).plane(1)));
      const test::Rendering rendering = engines.state().renderings.back();
      EXPECT_EQ(rendering.depth, 1);
      EXPECT_EQ(rendering.state.focus_x, number - lag);
      EXPECT_EQ(rendering.state.focus_y, 2 * (number - lag));
    }
  }

  // Whether the depth of this frame is computed as stable.
  bool Compute(int number, FocusPoint point) {
    // Waiting for the call of this very number makes the last recorded call the one that belongs
    // to it. It returns once the call has begun, even if the call is then held.
    EXPECT_EQ(Submit(number, point), kOk);
    engines.WaitForDepthCall(number);
    return engines.state().depth_calls.back().stable;
  }

  test::FakeEngines engines;
  test::HostMemWatch memory;
  CalibrationRecord calibration = {.translation = {-12, 0, 0}};
  CameraCropInfo crop = {256, 192, 64, 40, 450};
  TuningWords tuning;
  FrameParams params;
  FocusBlock focus;
  bool in_place = false;
  TestImage output{kNv21, 64, 48};
  // Declared last, so it is built from records that are already initialised and destroyed before
  // them and the engines.
  DepthPipeline pipeline{{nullptr, calibration, crop, tuning}};
};

TEST_F(Pipeline, CopiesWhileStartingWithTheSetUpOfItsFirstFrame) {
  engines.Set(&EngineState::hold_stereo_creation, true);
  for (int number = 0; number < 4; ++number) {
    EXPECT_EQ(Submit(number), kOk);
    EXPECT_EQ(Pixels(*output), Pixels(*NumberedFrame(number)));
    // Wiped after the first frame was submitted and while creation is held. The engine must still
    // receive the values of frame 0, such as the translation of -12.
    calibration = {};
    crop = {};
  }
  engines.ReleaseAll();
  engines.WaitForStartUps(1);
  EngineState state = engines.state();
  EXPECT_EQ(state.last_call["Stereo_Create"], (Arguments{64, 48, 32, 24, 0}));
  EXPECT_EQ(state.last_call["Stereo_SetCropGeometry"], (Arguments{90, 38, 256, 192, 0.25, 64, 40, 0.5}));
  EXPECT_EQ(state.stereo_calibration->translation[0], -12);
  // Frames copied during the start-up are not queued for depth afterwards.
  EXPECT_TRUE(state.depth_calls.empty());
}

TEST_F(Pipeline, LagsTwoFramesAfterAnEvenNumberWasStored) { ExpectLag(2, 2); }

TEST_F(Pipeline, LagsOneFrameAfterAnOddNumberWasStored) { ExpectLag(3, 1); }

TEST_F(Pipeline, KeepsMovingWhenTheOutputIsTheMainFrame) {
  // Rendering overwrites the caller's main frame here, so the lagging frames have to come from the
  // pipeline's own copies.
  in_place = true;
  ExpectLag(4, 2);
}

TEST_F(Pipeline, BusyWorkerGetsOnlyTheNewestFrameAndNothingIsAllocated) {
  StoreBeforeFirstDepth(2);
  // Starts counting after the start-up and the first stored frames, so it covers the steady state
  // alone.
  const test::HostMemWatch steady;
  for (int number = 3; number <= 9; ++number) ASSERT_EQ(Submit(number), kOk);
  engines.Set(&EngineState::depth_calls_allowed, 2);
  // The argument is a frame number, not a count. The three calls are for frames 1, 2 and 9; frames
  // 3 to 8 were replaced while the worker was held on 2.
  engines.WaitForDepthCall(9);
  ASSERT_EQ(Submit(10), kOk);

  const EngineState state = engines.state();
  ASSERT_EQ(state.depth_calls.size(), 3u);
  EXPECT_EQ(state.depth_calls[2].aux_frame, 9 + kAuxOffset);
  EXPECT_EQ(state.renderings.back().depth, 2);
  EXPECT_EQ(steady.requests(), 0);
}

TEST_F(Pipeline, GivesTheEnginesTheirSettings) {
  params = {.strength = 103, .mode = -5, .number_overlay = 7};
  focus = {.rects = {{{1, 1, 64, 9}, {2, 2, 9, 9}}}, .values = {3, 4}, .count = 2, .degree = 270};
  StoreBeforeFirstDepth(2);
  // Set after two frames that were merely copied, so the rendering for frame 3 is the first to
  // meet it. Submit returns the status, and the fake still records the settings.
  engines.Set(&EngineState::render_status, kOutOfMemory);
  EXPECT_EQ(Submit(3), kOutOfMemory);

  EngineState state = engines.state();
  EXPECT_EQ(state.depth_calls.back().degree, 270);
  EXPECT_EQ(state.last_call["Stereo_SetFocusRegions"], (Arguments{2, 4}));
  EXPECT_EQ(state.last_call["Stereo_SetSegmentation"], (Arguments{1, 28, 129600}));
  EXPECT_EQ(state.last_call["Bokeh_SetSpreadRatios"], (Arguments{0.15f, 0.2f}));
  EXPECT_EQ(state.last_call["Bokeh_SetKernelParam"], Arguments{16});
  EXPECT_EQ(state.last_call["Bokeh_SetParamPair"], (Arguments{7, 7}));
  EXPECT_EQ(state.renderings.back().state.level, 25);
  EXPECT_EQ(state.renderings.back().state.mode, -5);
}

TEST_F(Pipeline, FocusIsStableSixtyComputationsAfterAJump) {
  StartUp();
  int number = 0;
  // From the last focus to each new one y moves by more than 100: from 100 to 201 is 101. INT_MAX
  // - (INT_MIN + 100) wraps to -101 in 32 bits.
  for (const int32_t y : {0, 201, INT_MIN + 100, INT_MAX}) {  // the last step is short in 32-bit arithmetic
    for (int i = 0; i < 60; ++i) ASSERT_FALSE(Compute(++number, {0, y})) << number;
    // A move of exactly 100 on an axis is no jump, so the 61st computation is stable.
    ASSERT_TRUE(Compute(++number, {100, y == 0 ? 100 : y}));
  }
}

TEST_F(Pipeline, JumpDuringAComputationIsNotLost) {
  StartUp();
  for (int number = 1; number <= 60; ++number) Compute(number, {});
  // Sixty calls have finished, so the one for frame 61 begins as stable and is then held.
  engines.Set(&EngineState::depth_calls_allowed, 60);
  ASSERT_TRUE(Compute(61, {}));
  // Arrives while frame 61 is still being computed. Were the count updated from older state when
  // that call ends, this move of 101 would be forgotten.
  ASSERT_EQ(Submit(62, {101, 0}), kOk);
  engines.ReleaseAll();
  engines.WaitForDepthCall(62);
  EXPECT_FALSE(engines.state().depth_calls.back().stable);
}

TEST_F(Pipeline, FailedStartUpFailsEveryLaterCall) {
  engines.Set(&EngineState::fail_stereo_creation, true);
  // Frame 0 itself still succeeds, because the failure happens after it has returned.
  StartUp();
  for (int number : {1, 2}) {
    EXPECT_EQ(Submit(number), kInvalidArgument);
    // A refused call leaves the output as it was.
    EXPECT_THAT(Pixels(*output), testing::Each(test::kPoison));
  }
}

TEST_F(Pipeline, StartUpWithoutAThreadHasFailed) {
  // In force until the test ends, so the failure shows in the very call that launches the
  // start-up.
  const test::NoNewThreads no_threads;
  EXPECT_EQ(Submit(0), kInvalidArgument);
}

TEST_F(Pipeline, RingIsAllocatedAgainAfterAFailure) {
  // The second allocation from here fails within the first submission. ExpectLag then submits
  // frame 0 again, which must work as if nothing had been tried.
  HostMemFailNth(2);
  EXPECT_EQ(Submit(0), kOutOfMemory);
  ExpectLag(2, 2);
}

TEST_F(Pipeline, CancelRefusesRendering) {
  StoreBeforeFirstDepth(2);
  pipeline.Cancel();
  // Depth 1 exists by now, so without the cancellation this frame would be rendered.
  EXPECT_EQ(Submit(3), -1);
  EXPECT_TRUE(engines.state().renderings.empty());
}

}  // namespace
}  // namespace zeltora
