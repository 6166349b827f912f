/*
 * Renders whole frames with a given depth map through Bokeh_RenderWithDepth and checks the
 * picture, the state, the errors and the memory use. The fixture supplies an engine, a noise frame
 * and a map with the subject on the left and the background on the right; Rendered runs one render
 * into a fresh output. A RenderState holds the focus point and the level, and (1, 1) lies on the
 * subject. An engine carries its focus and blur from one render to the next, so tests that compare
 * single pictures make a new engine or give both engines the same history.
 */
#include <cmath>

#include "bokeh/engine.h"
#include "bokeh/engine_fixture.h"
#include "support/faults.h"

namespace zeltora::bokeh {
namespace {

using namespace test;

constexpr int kWidth = 160;
constexpr int kHeight = 96;

// The state is taken by value, so what the render writes back to it is dropped.
TestImage Rendered(BokehEngine* engine, const TestImage& main, const TestImage& depth,
                   RenderState state = {1, 1, 40}) {
  TestImage output(main->format, main->width, main->height, 2);
  EXPECT_EQ(Bokeh_RenderWithDepth(engine, main.get(), depth.get(), output.get(), &state), kOk);
  EXPECT_TRUE(output.PaddingIntact());
  return output;
}

class RenderWithDepth : public testing::Test {
 protected:
  BokehEnginePtr engine_ = MakeEngine();
  TestImage main_ = TestImage::Noise(kNv21, kWidth, kHeight, 1);
  TestImage depth_ = TwoDepths(50, 30);
};

TEST_F(RenderWithDepth, KeepsTheSubjectExactAndBlursTheRestMoreWithTheLevel) {
  double previous = Roughness(Background(main_));
  for (const int level : {1, 15, 40, 102}) {
    // A new engine for each level keeps the previous blur from slowing the change.
    const TestImage output = Rendered(MakeEngine().get(), main_, depth_, {1, 1, level});
    EXPECT_EQ(Samples(Subject(output)), Samples(Subject(main_))) << level;
    EXPECT_LT(Roughness(Background(output)), 0.7 * previous) << level;
    previous = Roughness(Background(output));
  }
  // Level 102 already gives the largest radius, so any higher level must look the same.
  EXPECT_EQ(Pixels(*Rendered(engine_.get(), main_, depth_, {1, 1, INT32_MAX})),
            Pixels(*Rendered(MakeEngine().get(), main_, depth_, {1, 1, 102})));
}

TEST_F(RenderWithDepth, SpreadsAHighlightBehindTheFocusIntoABrightDisc) {
  FillPlane(main_.plane(0), 20);
  // The square is centred on (127.5, 47.5). A radius of 10 at half size is 20 in the frame, and
  // the limits of 15 and 25 leave room for a soft edge.
  FillPlane(main_.plane(0).Window(126, 46, 4, 4), 255);
  const TestImage output = Rendered(engine_.get(), main_, depth_, {1, 1, 50});  // a radius of 10 at half size
  for (int y = 20; y < 76; ++y) {
    for (int x = 100; x < 156; ++x) {
      const double distance = std::hypot(x - 127.5, y - 47.5);
      const int luma = output.plane(0).at(x, y);
      ASSERT_TRUE(distance > 15 || luma > 40) << x << ", " << y;  // 23 without the highlight's weight
      ASSERT_TRUE(distance < 25 || luma <= 20) << x << ", " << y;
    }
  }
}

TEST_F(RenderWithDepth, GivesTheSamePictureOnEveryTarget) {
  // This is the 32-bit FNV-1a hash, which depends on the order of the bytes and so of the loops.
  // Each engine renders both levels, so the hash also covers the step from one blur to the next.
  uint32_t hash = 2166136261;
  for (const PixelFormat format : {kNv21, kYv12}) {
    const BokehEnginePtr engine = MakeEngine();
    const TestImage main = TestImage::Noise(format, 214, 123), depth = TestImage::Noise(kGray, 9, 7);
    for (const int level : {25, 102}) {
      for (const uint8_t byte : Pixels(*Rendered(engine.get(), main, depth, {level, 60, level}))) {
        hash = (hash ^ byte) * 16777619;
      }
    }
  }
  EXPECT_EQ(hash, 4162091574u);
}

// A flat frame shows any pixel that is left stale, or made from memory that was never filled.
void ExpectFlatFrameStaysFlat(BokehEngine* engine, PixelFormat format, Size size, const TestImage& depth) {
  constexpr uint8_t kValues[] = {200, 60, 110};
  const TestImage flat(format, size.width, size.height, 1);
  for (int i = 0; i < 3; ++i) FillPlane(flat.plane(i), kValues[i]);
  const TestImage output = Rendered(engine, flat, depth);
  for (int i = 0; i < 3; ++i) {
    // Rounding may lose up to two steps but add none: 200 may come out as 198 to 200.
    for (const int value : Samples(output.plane(i))) ASSERT_NEAR(value, kValues[i] - 1, 1) << "plane " << i;
  }
}

TEST_F(RenderWithDepth, RendersEverySizeAndFormatInPlaceOrNot) {
  for (const PixelFormat format : {kNv21, kYv12}) {
    for (int i = 0; i < 32; ++i) {
      // Sixteen small and sixteen larger frames go through four widths and four heights each, odd
      // ones included; i = 21 gives 77 x 85.
      const Size size = {(i < 16 ? 8 : 76) + i % 4, (i < 16 ? 8 : 84) + i / 4 % 4};
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", format " << format);
      const int threads = i % 3 == 0 ? 8 : 1;
      const TestImage main = TestImage::Noise(format, size.width, size.height), in_place = Copied(main, 4);
      const TestImage depth = i % 2 ? TwoDepths(19, 21) : TwoDepths(300, 11);
      const BokehEnginePtr engine = MakeEngine(threads), other = MakeEngine(threads);
      ExpectFlatFrameStaysFlat(engine.get(), format, size, depth);
      // Both engines render the flat frame first, so that they enter the comparison with the same
      // history.
      ExpectFlatFrameStaysFlat(other.get(), format, size, depth);

      RenderState state = {1, 1, 40};
      ASSERT_EQ(Bokeh_RenderWithDepth(other.get(), in_place.get(), depth.get(), in_place.get(), &state), kOk);
      EXPECT_EQ(Pixels(*in_place), Pixels(*Rendered(engine.get(), main, depth)));
      // Without this, a render that merely copied the frame would pass.
      EXPECT_NE(Pixels(*in_place), Pixels(*main));
    }
  }
}

TEST_F(RenderWithDepth, RendersFramesWiderThan4k) {
  ExpectFlatFrameStaysFlat(engine_.get(), kNv12, {8191, 18}, depth_);
}

TEST_F(RenderWithDepth, GivesTheSamePictureWithAPoolWhereItsColumnBandsAreWholeGroups) {
  // The disc blur estimates its quotients in groups of eight and divides exactly in the tail of
  // each column band, so a pool can change pixels where a band has a tail. This width is chosen to
  // leave none.
  const TestImage main = TestImage::Noise(kNv21, 128, 700);
  const TestImage depth = TestImage::Noise(kGray, 5, 20);
  const std::vector<uint8_t> expected = Pixels(*Rendered(engine_.get(), main, depth));
  for (const int threads : {2, 8})
    EXPECT_EQ(Pixels(*Rendered(MakeEngine(threads).get(), main, depth)), expected);
}

TEST_F(RenderWithDepth, KeepsTheOrderOfTheChroma) {
  for (const PixelFormat format : {kNv12, kNv21}) {
    const TestImage main = TestImage::Noise(format, kWidth, kHeight);
    // Each channel is flat, so blurring cannot move it by more than rounding, while a swap would
    // turn 120 into 40.
    for (int i = 0; i < kWidth * kHeight / 2; ++i) main.plane(1).data[i] = i % 2 ? 40 : 120;
    const std::vector<uint8_t> chroma = Samples(Rendered(engine_.get(), main, depth_).plane(1));
    for (size_t i = 0; i < chroma.size(); ++i) ASSERT_NEAR(chroma[i], i % 2 ? 40 : 120, 1);
  }
}

TEST_F(RenderWithDepth, CopiesTheFrameWhenThereIsNothingToFocusOn) {
  // The first column past the frame, a negative row and level 0 each leave nothing to do.
  for (const RenderState state : {RenderState{kWidth, 1, 40}, {1, -1, 40}, {1, 1, 0}}) {
    EXPECT_EQ(Pixels(*Rendered(engine_.get(), main_, depth_, state)), Pixels(*main_));
  }
  EXPECT_EQ(Pixels(*Rendered(engine_.get(), main_, TwoDepths(50, 30, 128, 128))), Pixels(*main_));
  EXPECT_EQ(Pixels(*Rendered(MakeEngine().get(), main_, TwoDepths(1, 1))), Pixels(*main_));

  const TestImage output(kNv21, kWidth, kHeight);
  RenderState state = {1, 1, -3};
  // A missing depth map is no error: the frame is copied, and the negative level is written back
  // as 0.
  EXPECT_EQ(Bokeh_RenderWithDepth(engine_.get(), main_.get(), nullptr, output.get(), &state), kOk);
  EXPECT_EQ(Pixels(*output), Pixels(*main_));
  EXPECT_EQ(state.level, 0);
}

TEST_F(RenderWithDepth, FallsBackOnTheAutoFocusRectangleAndTakesAlternativeKernels) {
  // The point (-1, -1) is no focus, so the nearest depth in this rectangle takes over. That is the
  // subject, as at (1, 1), and the alternative sets hold the built-in kernel, so the pictures must
  // match.
  engine_->blur.auto_focus_rect = {0, 0, kWidth, kHeight};
  engine_->blur.kernel_mode = DiscKernelMode::kAlternative;
  engine_->blur.disc_kernels.fill(BuiltInDiscKernel());
  EXPECT_EQ(Pixels(*Rendered(engine_.get(), main_, depth_, {-1, -1, 40})),
            Pixels(*Rendered(MakeEngine().get(), main_, depth_)));
}

TEST_F(RenderWithDepth, StretchesAShallowMapInPlace) {
  // Depths closer than 60 are spread to 60 about their middle, then shifted into 0 to 255. For 40
  // and 10 the middle is 25, so -5 to 55 becomes 0 to 60. A map that already spans 60 is left
  // alone.
  constexpr uint8_t kCases[][4] = {
      {100, 130, 85, 145}, {40, 10, 60, 0}, {240, 250, 195, 255}, {100, 160, 100, 160}};
  for (const auto& [subject, background, new_subject, new_background] : kCases) {
    const TestImage depth = TwoDepths(50, 30, subject, background);
    Rendered(engine_.get(), main_, depth);
    EXPECT_EQ(Pixels(*depth), Pixels(*TwoDepths(50, 30, new_subject, new_background)));
    EXPECT_TRUE(depth.PaddingIntact());
  }
}

TEST_F(RenderWithDepth, ChangesTheBlurSlowlyUnlessTheFocusJumps) {
  const auto roughness_after = [&](RenderState second) {
    const BokehEnginePtr engine = MakeEngine();
    Rendered(engine.get(), main_, depth_, {1, 1, 1});
    return Roughness(Background(Rendered(engine.get(), main_, depth_, second)));
  };
  const auto alone = [&](int level) {
    return Roughness(Background(Rendered(MakeEngine().get(), main_, depth_, {1, 1, level})));
  };
  // From radius 1 towards 20: 30 % of the way gives 7, and 86 % gives 17.
  EXPECT_NEAR(roughness_after({1, 1, 102}), alone(35), 0.01);
  // The focus moves 89 rows at the same depth, so the jump in place alone speeds up the change.
  EXPECT_NEAR(roughness_after({1, 90, 102}), alone(85), 0.01);
}

TEST_F(RenderWithDepth, RefusesBadArgumentsWithNothingChanged) {
  // A map this shallow would be stretched, and a level of -1 raised to 0, by a call that got past
  // its checks, so both show whether a refused call wrote anything.
  const TestImage output(kNv21, kWidth, kHeight), shallow = TwoDepths(50, 30, 100, 110);
  const std::vector<uint8_t> blank = Pixels(*output), depths = Pixels(*shallow);
  Rendered(engine_.get(), main_, depth_);
  struct Call {
    PlanarImage main, depth, output;
  };
  void (*const faults[])(Call&) = {
      [](Call& c) { c.main.format = c.output.format = kI420; },
      [](Call& c) { c.output.format = kNv12; },
      [](Call& c) { --c.output.height; },
      [](Call& c) { c.output.plane[1] = nullptr; },
      [](Call& c) { --c.output.pitch[0]; },
      [](Call& c) { c.main.pitch[1] = 8; },
      [](Call& c) { c.main.width = c.output.width = kWidth - 2; },
      [](Call& c) { c.depth.format = kBgr24; },
      [](Call& c) { c.depth.plane[0] = nullptr; },
      [](Call& c) { --c.depth.width; },
  };
  RenderState state = {1, 1, -1};
  for (const auto& spoil : faults) {
    // Each fault spoils a fresh copy of the descriptors, though their planes still point at the
    // shared pixels.
    Call call = {*main_, *shallow, *output};
    spoil(call);
    EXPECT_EQ(Bokeh_RenderWithDepth(engine_.get(), &call.main, &call.depth, &call.output, &state),
              kInvalidArgument)
        << &spoil - faults;
  }
  const TestImage tiny(kNv21, 7, 8);
  const StatusCode refused[] = {
      Bokeh_RenderWithDepth(nullptr, main_.get(), shallow.get(), output.get(), &state),
      Bokeh_RenderWithDepth(engine_.get(), nullptr, shallow.get(), output.get(), &state),
      Bokeh_RenderWithDepth(engine_.get(), main_.get(), shallow.get(), nullptr, &state),
      Bokeh_RenderWithDepth(engine_.get(), main_.get(), shallow.get(), output.get(), nullptr),
      Bokeh_RenderWithDepth(MakeEngine().get(), tiny.get(), shallow.get(), tiny.get(), &state),
      Bokeh_Process(engine_.get(), main_.get(), main_.get(), output.get(), &state),
  };
  for (const StatusCode& status : refused) EXPECT_EQ(status, kInvalidArgument) << &status - refused;
  EXPECT_EQ(state.level, -1);
  EXPECT_EQ(Pixels(*output), blank);
  EXPECT_EQ(Pixels(*shallow), depths);
}

TEST_F(RenderWithDepth, RecoversFromAnyFailedAllocationAndThenAllocatesNothing) {
  const TestImage main = TestImage::Noise(kNv21, 162, 94);
  const std::vector<uint8_t> expected = Pixels(*Rendered(engine_.get(), main, depth_));
  const HostMemWatch watch;
  const int failures = FailEachAllocationInTurn([&] {
    BokehEngine* created = nullptr;
    if (Bokeh_Create(nullptr, &created) != kOk) return;
    const BokehEnginePtr engine(created);
    engine->blur = engine_->blur;
    Bokeh_SetThreadCount(created, 1);
    const TestImage frame = Copied(main);
    RenderState state = {1, 1, 40};
    const auto render = [&] {
      return Bokeh_RenderWithDepth(created, frame.get(), depth_.get(), frame.get(), &state);
    };
    if (const StatusCode status = render(); status != kOk) {
      EXPECT_EQ(status, kOutOfMemory);
      // The frame is rendered in place, so the failed attempt must have left it untouched for the
      // second one to reach the expected picture.
      EXPECT_EQ(render(), kOk);
    }
    EXPECT_EQ(Pixels(*frame), expected);

    // Once a frame has been rendered, another of the same size must request no memory, nor may the
    // change to eight threads.
    const HostMemWatch later;
    Bokeh_SetThreadCount(created, 8);
    EXPECT_EQ(render(), kOk);
    EXPECT_EQ(later.requests(), 0);
  });
  EXPECT_GT(failures, 20);
  EXPECT_EQ(watch.live_blocks(), 0);
}

}  // namespace
}  // namespace zeltora::bokeh
