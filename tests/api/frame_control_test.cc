/*
 * Checks the decisions that depend on earlier frames: when the engine is reset, when a changed
 * status is reported and when a region result is accepted. Most tests run frames below the
 * exported functions with the pipeline removed and set what the fake engine answers; one keeps the
 * pipeline and lets its start-up fail. The counters live in the instance, so the expectations
 * within a test build on each other and cannot be reordered.
 */
#include <gmock/gmock.h>

#include <climits>

#include "api/instance.h"

namespace zeltora {
namespace {

using test::EngineState;
using testing::ElementsAre;

// Without a pipeline, so that every status comes straight from the bokeh engine.
class FrameControl : public testing::Test {
 protected:
  FrameControl() {
    instance.context().pipeline.reset();
    instance.SetCrop();
  }

  // Which of so many frames, counted from 1, asked for a reset.
  std::vector<int> ResetFrames(int frames, const FocusBlock& focus) {
    const auto resets = [&] { return engines.Update([](EngineState& state) { return state.resets; }); };
    std::vector<int> found;
    for (int frame = 1; frame <= frames; ++frame) {
      const int before = resets();
      instance.ProcessFrame({}, focus);
      // Inserts the frame number once for each reset, so a frame that asked for two appears twice.
      found.insert(found.end(), resets() - before, frame);
    }
    return found;
  }

  std::vector<StatusCode> Reported(int frames, StatusCode status) {
    engines.Set(&EngineState::render_status, status);
    std::vector<StatusCode> reported;
    for (int frame = 0; frame < frames; ++frame) reported.push_back(instance.ProcessFrame());
    return reported;
  }

  // Declared before the instance, whose constructor already calls the engine through Init and
  // whose destructor calls Uninit while the fakes still exist.
  test::FakeEngines engines;
  test::Instance instance;
};

const FocusBlock kTwoRegions = {.rects = {{{1, 1, 9, 9}, {2, 2, 9, 9}}}, .count = 2};

TEST_F(FrameControl, ResetsFollowTheScheduleAndEveryJump) {
  // After frame 80 the gap grows from 16 to 101 frames: 80 + 101 = 181, then 282.
  EXPECT_THAT(ResetFrames(290, {}), ElementsAre(16, 32, 48, 64, 80, 181, 282));
  EXPECT_THAT(ResetFrames(5, {.point = {100, -100}}), ElementsAre());
  // A move of 100 is no jump, as above, but y now goes from -100 to 101. That resets at once and
  // restarts the schedule with this frame as 1.
  EXPECT_THAT(ResetFrames(33, {.point = {0, 101}}), ElementsAre(1, 16, 32));
  EXPECT_THAT(ResetFrames(1, {.point = {INT_MAX, 0}}), ElementsAre(1));
  // The distance from INT_MAX to INT_MIN does not fit an int, yet must still count as a jump.
  EXPECT_THAT(ResetFrames(1, {.point = {INT_MIN, 0}}), ElementsAre(1));
  instance.main = test::NumberedFrame(1, 10, 10);
  // With regions the gap after frame 80 is 10001 frames instead of 101.
  EXPECT_THAT(ResetFrames(10081, kTwoRegions), ElementsAre(1, 16, 32, 48, 64, 80, 10081));
}

// Failures from frame 4 on give resets at 10, 16 and 22. Frame 16 appears twice because the
// regular schedule resets there as well.
TEST_F(FrameControl, FailingInternalDepthIsResetEverySixthFrame) {
  engines.Set(&EngineState::render_status, kBokehFramePending);
  EXPECT_THAT(ResetFrames(23, {}), ElementsAre(10, 16, 16, 22));  // frame 4 is the first to fail
}

TEST_F(FrameControl, StatusFlipsOnTheThirteenthFrameOfANewKind) {
  const auto twelve_then = [](StatusCode old_status, StatusCode new_status) {
    std::vector<StatusCode> statuses(12, old_status);
    statuses.push_back(new_status);
    return statuses;
  };
  EXPECT_THAT(Reported(3, kOk), testing::Each(0));
  EXPECT_THAT(Reported(12, 4), testing::Each(0));
  EXPECT_TRUE(instance.OutputIsCopy());
  EXPECT_THAT(Reported(1, kOk), ElementsAre(0));
  EXPECT_EQ(Reported(13, 4), twelve_then(0, 4));
  EXPECT_THAT(Reported(1, 5), ElementsAre(5));
  EXPECT_THAT(Reported(1, kOk), ElementsAre(5));
  // The good frame before broke the run of failures, so these two are only its first and second,
  // and the 5 stays. The 5 itself had replaced the 4 at once because that run was already past 13.
  EXPECT_THAT(Reported(2, 4), ElementsAre(5, 5));
  EXPECT_EQ(Reported(13, kOk), twelve_then(5, 0));

  // Counting on from INT_MAX must not wrap: a negative run would count as a short one and still
  // report 0.
  instance.context().hysteresis.failure_run = instance.context().frame_counter = INT_MAX;
  EXPECT_THAT(Reported(2, 4), ElementsAre(4, 4));
}

// A depth machinery that cannot start, as for a main frame of a side outside 9..16000: the frames while it
// starts are good ones, the first at least, so the failure shows on the 13th frame after the start.
TEST(FrameControlWithPipeline, FailedStartShowsOnTheThirteenthFrameAfterIt) {
  test::FakeEngines engines;
  test::Instance instance;
  instance.SetCrop();
  engines.Set(&EngineState::fail_stereo_creation, true);
  engines.Set(&EngineState::hold_stereo_creation, true);
  std::vector<StatusCode> reported = {instance.Process()};
  engines.Set(&EngineState::hold_stereo_creation, false);
  engines.WaitForStartUps(1);
  for (int call = 2; call <= 14; ++call) {
    reported.push_back(instance.Process());
    EXPECT_EQ(instance.OutputIsCopy(), reported.back() == kOk) << "call " << call;
  }
  std::vector<StatusCode> expected(13, kOk);
  expected.push_back(kInvalidArgument);
  EXPECT_EQ(reported, expected);
}

TEST_F(FrameControl, InternalDepthWarmsUpThenGetsAClampedPointAndTheWholeStrength) {
  const FrameParams params = {.strength = 40, .mode = 7};
  for (int frame = 1; frame <= 4; ++frame) {
    EXPECT_EQ(instance.ProcessFrame(params, {.point = {-5, 500}}), kOk);
    EXPECT_EQ(instance.OutputIsCopy(), frame <= 3);
  }
  // The point -5, 500 is clamped to 0, 47 in the 48-row frame. Mode 7 arrives as 1 here, and
  // unchanged once tracking is 0.
  EXPECT_THAT(engines.state().renderings.back().state, testing::FieldsAre(0, 47, 40, 1));
  instance.context().options.tuning.tracking = 0;
  instance.ProcessFrame(params);
  EXPECT_EQ(engines.state().renderings.back().state.mode, 7);
  EXPECT_EQ(instance.Process(), kInvalidArgument);
}

TEST_F(FrameControl, RegionResultIsAcceptedOnItsTwentiethFrame) {
  const RegionDebounce& debounce = instance.context().debounce;
  const auto first_after = [&](int frames, std::vector<int32_t> results) {
    engines.Set(&EngineState::region_results, results);
    for (int frame = 0; frame < frames; ++frame) instance.ProcessFrame({}, kTwoRegions);
    return debounce.published[0];
  };
  EXPECT_EQ(first_after(1, {3, 0}), 3);  // a new count is published as it is
  // The result published at once does not start the run of 20: these 19 frames show 0, the
  // differing frame after them breaks the run, and only 19 + 1 further frames bring the 3 back.
  EXPECT_EQ(first_after(19, {3, 0}), 0);
  EXPECT_EQ(first_after(1, {0, 0}), 0);
  EXPECT_EQ(first_after(19, {3, 0}), 0);
  EXPECT_EQ(first_after(1, {3, 0}), 3);
  EXPECT_EQ(first_after(1, {3, 0}), 3);
  EXPECT_EQ(first_after(19, {5}), 3);  // results of another count are taken as zeros
  EXPECT_EQ(first_after(1, {5}), 0);
  EXPECT_EQ(debounce.published_count, 2);

  RegionDebounce skipped;
  EXPECT_EQ(Frontend_DebounceRegions(skipped, {.count = 1}, true, nullptr), kPreconditionFailed);
  EXPECT_EQ(skipped.published[0], 0);
}

}  // namespace
}  // namespace zeltora
