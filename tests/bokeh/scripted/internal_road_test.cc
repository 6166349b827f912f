/*
 * Runs the bokeh engine call by call against a scripted stereo engine, so that a test decides when
 * a depth job ends and with what result. Rig holds the frames and both engines; a posted job waits
 * for a permit, and until one is given, further calls find no new depth. A typical test renders a
 * first depth, changes a setting, a frame or the job's result, and then looks at the status, the
 * picture and the counters of the stereo engine.
 */
#include "bokeh/internal_road.h"

#include <thread>

#include "bokeh/engine_fixture.h"
#include "bokeh/scripted/scripted_stereo.h"
#include "support/faults.h"

namespace zeltora::bokeh {
namespace {

using namespace test;

// An engine on the internal-depth road, with its frames and its stereo engine.
struct Rig {
  explicit Rig(PixelFormat format = kNv21, Size size = {160, 96}, BokehEnginePtr with = MakeEngine())
      : main(TestImage::Noise(format, size.width, size.height, 1)),
        auxiliary(format, 32, 20, 1),
        output(format, size.width, size.height, 2),
        engine(std::move(with)) {
    stereo.map = TwoDepths(40, 24);
    Bokeh_SetSmoothing(engine.get(), 1);  // so that the picture does not depend on the number of calls
  }
  // The body runs before the members are destroyed, so a job that still waits gets its permit
  // before the engine goes. The engine is declared last and goes first, while the stereo engine
  // still exists.
  ~Rig() { stereo.permits.release(); }

  StatusCode Process() {
    return Bokeh_Process(engine.get(), main.get(), auxiliary.get(), output.get(), &state);
  }

  // Lets the posted job finish, and makes calls until one has collected it and posted the next.
  StatusCode FinishJob() {
    // Expects a job already waiting: with none, the first call could post one and end the loop
    // before there is a result. The statuses of calls made while the job still runs are thrown
    // away.
    const int posted = stereo.jobs_posted;
    stereo.permits.release();
    for (;; std::this_thread::yield()) {
      const StatusCode status = Process();
      if (stereo.jobs_posted > posted) return status;
    }
  }

  // The first call posts job 1, and FinishJob ends when job 2 is posted, so afterwards the engine
  // has a depth and another job is waiting.
  void RenderFirstDepth() {
    EXPECT_EQ(Process(), kOk);
    EXPECT_EQ(FinishJob(), kOk);
  }

  bool Copied() const { return Pixels(*output) == Pixels(*main); }

  StereoEngine stereo;
  TestImage main, auxiliary, output;
  RenderState state = {1, 1, 60, kBokehModeUpdateDepth};
  BokehEnginePtr engine;
};

TEST(Process, CopiesUntilTheFirstJobIsDoneAndThenBlursTheBackground) {
  Rig rig;
  EXPECT_EQ(Bokeh_Process(rig.engine.get(), rig.main.get(), nullptr, rig.output.get(), &rig.state),
            kBokehNoAuxiliaryFrame);
  // The job has no permit yet, so the later calls must neither wait for it nor post a second one.
  for (int call = 0; call < 3; ++call) EXPECT_EQ(rig.Process(), kOk);
  EXPECT_TRUE(rig.Copied());
  EXPECT_EQ(rig.stereo.jobs_posted, 1);
  EXPECT_EQ(Bokeh_GetDebugImage(rig.engine.get())->plane[0], nullptr);

  EXPECT_EQ(rig.FinishJob(), kOk);
  EXPECT_EQ(Pixels(*Bokeh_GetDebugImage(rig.engine.get())), Pixels(*TwoDepths(40, 24, 64, 192)));
  double previous = Roughness(Background(rig.main));
  // The levels have to grow: each picture is compared with the one before, so level 100 must come
  // below 0.7 * 0.7 * 0.7, about 0.34, of the original roughness.
  for (const int level : {5, 25, 100}) {
    rig.state.level = level;
    EXPECT_EQ(Bokeh_Process(rig.engine.get(), rig.main.get(), nullptr, rig.output.get(), &rig.state), kOk);
    EXPECT_EQ(Samples(Subject(rig.output)), Samples(Subject(rig.main)));
    EXPECT_LT(Roughness(Background(rig.output)), 0.7 * previous) << level;
    previous = Roughness(Background(rig.output));
  }
}

TEST(Process, FadesTheBlurInAfterACopiedFrame) {
  Rig rig;
  rig.RenderFirstDepth();
  const double blurred = Roughness(Background(rig.output));
  Bokeh_SetSmoothing(rig.engine.get(), 0.3f);
  // Three states that ask for a copy: a negative level, a point at column 160, one past the last,
  // and a point above the first row. The call writes to the state too: the level of -4 has to come
  // back as zero or more.
  for (const RenderState copying : {RenderState{1, 1, -4, 1}, {160, 1, 60, 1}, {1, -1, 60, 1}}) {
    const RenderState saved = std::exchange(rig.state, copying);
    EXPECT_EQ(rig.Process(), kOk);
    EXPECT_TRUE(rig.Copied());
    EXPECT_GE(rig.state.level, 0);
    rig.state = saved;
    EXPECT_EQ(rig.Process(), kOk);
    // With smoothing at 0.3, the first call after a copy goes just part of the way to the full
    // blur.
    EXPECT_GT(Roughness(Background(rig.output)), 3 * blurred);
  }
}

TEST(Process, RendersEverySizeAndFormatInPlaceOrNot) {
  for (const PixelFormat format : {kNv12, kYv12}) {
    for (int i = 0; i < 16; ++i) {
      // Multiples of 3 give large frames and the others small ones, with odd widths and heights
      // among them: i = 5 gives 13 x 10, i = 15 gives 167 x 103.
      const Size size = {(i % 3 ? 8 : 160) + i % 8, (i % 3 ? 8 : 96) + i / 2};
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", format " << format);
      Rig rig(format, size);
      rig.RenderFirstDepth();
      EXPECT_FALSE(rig.Copied());
      EXPECT_TRUE(rig.output.PaddingIntact());

      const TestImage frame = Copied(rig.main, 4);
      Bokeh_SetThreadCount(rig.engine.get(), 1 + i % 8);
      // The same frame is input and output, and the thread count runs from 1 to 8; neither may
      // change a sample. The waiting job has no permit, so the depth is still the one used before.
      ASSERT_EQ(Bokeh_Process(rig.engine.get(), frame.get(), nullptr, frame.get(), &rig.state), kOk);
      EXPECT_EQ(Pixels(*frame), Pixels(*rig.output));

      for (int plane = 0; plane < 3; ++plane) FillPlane(rig.main.plane(plane), 40 + 30 * plane);
      EXPECT_EQ(rig.Process(), kOk);
      EXPECT_TRUE(rig.Copied()) << "a flat frame stays flat";
    }
  }
}

TEST(Process, HandsItsSettingsAndAGrayAuxiliaryFrameToTheStereoEngine) {
  Rig rig(kYv12);
  BokehEngine* engine = rig.engine.get();
  const CalibrationRecord calibration;
  const double extra[3] = {};
  const float table[kBokehTuningTableSize] = {2.5f};
  const FocusRect rect = {};
  const int32_t value = 0;
  const FocusRegions regions = {&rect, &value, 1};
  Bokeh_SetCalibration(engine, &calibration, sizeof(calibration));
  Bokeh_SetCropGeometry(engine, 38, 400, 300, 200, 100, extra, 0.4f, 0.16f);
  Bokeh_SetTuningTables(engine, table, table);
  Bokeh_EnableTuningTables(engine, 1);
  Bokeh_SetFocusRegions(engine, &regions);
  rig.auxiliary = TestImage::Noise(kGray, 32, 20, 3);
  rig.RenderFirstDepth();

  const CropGeometry& crop = rig.stereo.geometry;
  EXPECT_EQ(std::tuple(crop.main_crop_width, crop.main_crop_height, crop.main_scale),
            std::tuple(400, 300, 0.4f));
  EXPECT_EQ(std::tuple(crop.aux_crop_width, crop.aux_crop_height, crop.aux_scale),
            std::tuple(200, 100, 0.16f));
  EXPECT_TRUE(rig.stereo.has_calibration);
  EXPECT_EQ(rig.stereo.first_tuning_value, 2.5f);
  EXPECT_EQ(rig.stereo.orientation, 3);
  EXPECT_EQ(rig.stereo.region_count, 1);
  std::vector<uint8_t> expected = Pixels(*rig.auxiliary);
  // A gray frame has no chroma, so the stereo engine gets its 640 luma samples followed by 320 of
  // neutral 128.
  expected.resize(32 * 20 * 3 / 2, 128);
  EXPECT_EQ(rig.stereo.last_auxiliary, expected);

  rig.stereo.permits.release();
  rig.engine.reset();
  EXPECT_TRUE(rig.stereo.destroyed);
}

TEST(Process, ResetsTheStereoEngineOnlyBetweenJobs) {
  Rig rig;
  rig.RenderFirstDepth();
  EXPECT_EQ(rig.stereo.resets, 1);  // for the change of mode at the start

  // The request comes while a job waits, so it has to be kept until that job is done: the count
  // stays at 1 for this call and reaches 2 in FinishJob.
  Bokeh_RequestReset(rig.engine.get());
  EXPECT_EQ(rig.Process(), kOk);
  EXPECT_EQ(rig.stereo.resets, 1);
  rig.stereo.map = TwoDepths(40, 24, 190, 90);
  EXPECT_EQ(rig.FinishJob(), kOk);
  EXPECT_EQ(rig.stereo.resets, 2);
  EXPECT_EQ(Bokeh_GetDebugImage(rig.engine.get())->plane[0][0], 64)
      << "the depth from before the reset is dropped";

  // Holding goes on blurring with the present depth, and the return to updating is a change of
  // mode that costs one more reset.
  rig.state.mode = kBokehModeHoldDepth;
  EXPECT_EQ(rig.Process(), kOk);
  EXPECT_FALSE(rig.Copied());
  rig.state.mode = kBokehModeUpdateDepth;
  EXPECT_EQ(rig.FinishJob(), kOk);
  EXPECT_EQ(rig.stereo.resets, 3);
}

TEST(Process, CountsACallThatEndsBeforeTheDepthStepInItsMode) {
  const auto without_auxiliary_frame = [](Rig& rig) {
    return Bokeh_Process(rig.engine.get(), rig.main.get(), nullptr, rig.output.get(), &rig.state);
  };
  const auto without_memory_in_place = [](Rig& rig) {
    // This call leaves holding as the previous mode. If the failing call below did not count, the
    // next one would still see a change to updating and reset the stereo engine.
    rig.state.mode = kBokehModeHoldDepth;
    EXPECT_EQ(rig.Process(), kOk);
    rig.state.mode = kBokehModeUpdateDepth;
    HostMemFailNth(1);  // the copy of the luma that rendering in place needs
    const StatusCode status =
        Bokeh_Process(rig.engine.get(), rig.main.get(), rig.auxiliary.get(), rig.main.get(), &rig.state);
    EXPECT_FALSE(HostMemFailNth(0));
    return status;
  };
  for (const auto& [ended, status] :
       {std::pair<StatusCode (*)(Rig&), StatusCode>{without_auxiliary_frame, kBokehNoAuxiliaryFrame},
        {without_memory_in_place, kOutOfMemory}}) {
    Rig rig;
    EXPECT_EQ(ended(rig), status);
    EXPECT_EQ(rig.Process(), kOk);
    EXPECT_EQ(rig.stereo.resets, 0) << "the mode did not change from the call before";
    EXPECT_EQ(rig.stereo.jobs_posted, 1);
  }
}

TEST(Process, ReportsTheLastJobAndGoesOnWithTheLastDepth) {
  Rig rig;
  rig.RenderFirstDepth();
  for (const auto& [job, result] : {std::pair{kPreconditionFailed, kPreconditionFailed},
                                    {kJobWantsRestart, kBokehDepthRestarted},
                                    {kJobHoldsFrame, kBokehFramePending},
                                    {kOk, kOk}}) {
    // Set before the permit is given, so that the waiting job ends with it. The kOk in the last
    // round shows that no earlier result sticks.
    rig.stereo.status = job;
    EXPECT_EQ(rig.FinishJob(), result);
    EXPECT_EQ(rig.Copied(), job == kJobHoldsFrame);
  }

  rig.stereo.map = TwoDepths(40, 24, 128, 128);
  // Equal depths leave nothing to blur, so the frame is copied; the next call reports the flat
  // scene, even though it has no main frame.
  EXPECT_EQ(rig.FinishJob(), kOk);
  EXPECT_TRUE(rig.Copied());
  EXPECT_EQ(Bokeh_Process(rig.engine.get(), nullptr, nullptr, rig.output.get(), &rig.state),
            kBokehFailedOnFlatScene);
}

TEST(Process, RefusesFramesThatDoNotMatch) {
  Rig rig;
  rig.RenderFirstDepth();
  const std::vector<uint8_t> before = Pixels(*rig.output);
  const TestImage planar(kYv12, 32, 20), larger(kNv21, 34, 20), other_format(kNv12, 160, 96);
  const auto process = [&](const TestImage& main, const PlanarImage* auxiliary, const TestImage& output) {
    return Bokeh_Process(rig.engine.get(), main.get(), auxiliary, output.get(), &rig.state);
  };
  PlanarImage incomplete = *rig.auxiliary;
  incomplete.plane[1] = nullptr;
  EXPECT_EQ(process(rig.main, planar.get(), rig.output), kInvalidArgument);
  EXPECT_EQ(process(rig.main, larger.get(), rig.output), kInvalidArgument);
  EXPECT_EQ(process(rig.main, &incomplete, rig.output), kInvalidArgument);
  EXPECT_EQ(process(rig.main, nullptr, larger), kInvalidArgument);
  // Here the main and output frames agree with each other, but not with the size or format of the
  // frames that the engine has already rendered.
  EXPECT_EQ(process(larger, nullptr, larger), kInvalidArgument);
  EXPECT_EQ(process(other_format, nullptr, other_format), kInvalidArgument);
  EXPECT_EQ(Bokeh_RenderWithDepth(rig.engine.get(), rig.main.get(), nullptr, rig.output.get(), &rig.state),
            kInvalidArgument);
  EXPECT_EQ(Pixels(*rig.output), before);
}

TEST(Process, RecoversFromAnyFailedAllocationAndThenAllocatesNothing) {
  const HostMemWatch watch;
  const int failures = FailEachAllocationInTurn([] {
    BokehEngine* created = nullptr;
    if (Bokeh_Create(nullptr, &created) != kOk) return;
    Bokeh_SetThreadCount(created, 1);
    Rig rig(kNv21, {64, 40}, BokehEnginePtr(created));
    if (const StatusCode status = rig.Process(); status != kOk) {
      EXPECT_EQ(status, kOutOfMemory);
      EXPECT_EQ(rig.Process(), kOk);
    }
    // The call that collects the first depth may find no memory for it: that frame still goes through.
    const int posted = rig.stereo.jobs_posted;
    rig.stereo.permits.release();
    StatusCode collected = kOk;
    while (collected == kOk && rig.stereo.jobs_posted == posted) {
      // Wipes the luma of the call before, so that a frame left unwritten cannot pass as a copy
      // below.
      FillPlane(rig.output.plane(0), 0);
      collected = rig.Process();
    }
    if (collected != kOk) {
      EXPECT_EQ(collected, kOutOfMemory);
      EXPECT_TRUE(rig.Copied());
      EXPECT_EQ(rig.FinishJob(), kOk);
    }
    EXPECT_FALSE(rig.Copied());

    // From here on, a whole further job has to get by on the memory already held.
    const HostMemWatch later;
    EXPECT_EQ(rig.FinishJob(), kOk);
    EXPECT_EQ(later.requests(), 0);
  });
  // Guards against a run in which hardly any failure happens and the checks above prove little.
  EXPECT_GT(failures, 15);
  EXPECT_EQ(watch.live_blocks(), 0);
}

}  // namespace
}  // namespace zeltora::bokeh
