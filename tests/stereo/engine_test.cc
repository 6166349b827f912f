// An engine's life and settings, and the entry of frames.
#include "stereo/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "stereo/camera_setup.h"
#include "support/faults.h"
#include "support/stereo_engine.h"

namespace zeltora {
namespace {

using test::Samples;
using test::StereoEnginePtr;
using test::TestImage;
using testing::Each;

// Both cameras get the same frame size, and the pointer is null when the engine refuses the
// arguments.
StereoEnginePtr Create(int width, int height, uint32_t mode = kStereoModeVideo) {
  return StereoEnginePtr(Stereo_Create(nullptr, width, height, width, height, mode, nullptr));
}

TEST(StereoEngine, ShrinksTheFrameToTheWorkingSize) {
  // Both sides are divided by one whole number: 1280 x 720 by 3 gives 426 x 240, and 501 x 10 by 2
  // gives 250 x 4, the 5 going down to an even 4, while 480 x 361 stays undivided and keeps its
  // odd height. The rows of mode 0 fit the smallest divisor that brings the width to 500 or less.
  const int cases[][5] = {{1920, 1080, 0, 480, 270}, {1280, 720, 0, 426, 240}, {480, 361, 0, 480, 361},
                          {501, 10, 0, 250, 4},      {16000, 9, 0, 500, 0},    {1920, 1080, 1, 960, 540}};
  for (const auto& [width, height, mode, map_width, map_height] : cases) {
    const StereoEnginePtr engine = Create(width, height, mode);
    const PlanarImage& map = *Stereo_GetDepthMap(engine.get());
    EXPECT_EQ(map.format, kGray);
    EXPECT_THAT((std::array{map.width, map.height, map.pitch[0]}),
                testing::ElementsAre(map_width, map_height, map_width));
    EXPECT_THAT(Samples(Image_Plane(map, 0)), Each(0));
  }
  // A single engine created here fails the check: a side of 8, a side of 16001 and a mode of 2
  // must each be refused, while 16000 x 9 in the table above is still accepted.
  EXPECT_FALSE(Create(8, 100) || Create(100, 16001) || Create(100, 100, 2));
  Stereo_Destroy(nullptr);
  EXPECT_STREQ(Stereo_GetVersion().version, "Quorvex_Parallo_1.3.125233004.6653");
}

TEST(StereoEngine, ArrangesTheCalibrationForTheRectifier) {
  std::array<float, 30> indices;
  // Each value tells its place in the record, 122 standing for index 22, so the expected list
  // reads as a map from record to rectifier. All 30 values appear once, some out of order (110
  // before 108), and the places without a source hold 0 or 1.
  std::iota(indices.begin(), indices.end(), 100.0f);
  using Values = std::array<float, 38>;
  EXPECT_EQ(
      std::bit_cast<Values>(ToRectifierCalibration(std::bit_cast<CalibrationRecord>(indices))),
      (Values{122, 123, 124, 125, 0, 106, 107, 110, 108, 109, 126, 127, 128, 129, 0,   114, 115, 118, 116,
              117, 100, 101, 102, 0, 0,   0,   103, 104, 105, 0,   0,   1,   111, 112, 113, 119, 120, 121}));
  // Halves are cut to whole numbers, 41 giving 20 and 11 giving 5, and 4100 and 2000 are the
  // widths times 100. The list names 32 of the 38 floats; the last six are value-initialised, so
  // they must be 0 too.
  EXPECT_EQ(std::bit_cast<Values>(DefaultRectifierCalibration({41, 30}, {20, 11})),
            (Values{20, 15, 20,   15,   0, 0, 0, 0, 4100, 3000, 10, 5, 10, 5, 0, 0,
                    0,  0,  2000, 1100, 0, 0, 0, 0, 0,    0,    10, 0, 0,  0, 0, 1}));
}

TEST(StereoEngine, HasDepthSpreadWhenTheBulkOfTheMapSpansEnoughSteps) {
  // Codes 236 and 240 count as a spread over a range of 63 but not over one of 3. Two near rows of
  // 20 are too few to matter, an inverted range gives no spread, and in orientation 3 the small
  // difference counts only with a focus region.
  const struct {
    int near_rows, near_code;
    DisparityRange range;
    int orientation, regions;
    bool spread;
  } cases[] = {{10, 80, {0, 63}, 0, 0, true},  {0, 80, {0, 63}, 0, 0, false},
               {2, 80, {0, 63}, 0, 0, false},  {10, 80, {5, 4}, 0, 0, false},
               {10, 236, {0, 63}, 0, 0, true}, {10, 236, {0, 63}, 3, 0, false},
               {10, 236, {0, 63}, 3, 1, true}, {10, 236, {0, 3}, 0, 0, false}};
  const StereoEnginePtr engine = Create(20, 20);
  for (const auto& c : cases) {
    // The codes go straight into the engine's plane without a frame being processed. The cases
    // share one engine, so the map, range, regions and orientation are all set anew for each.
    FillPlane(engine->planes.depth, 240);
    FillPlane(engine->planes.depth.Rows(0, c.near_rows), c.near_code);
    engine->range = c.range;
    const FocusRect rect{};
    // The rect's own left field stands in for the second array, which is enough because the count
    // is at most 1.
    const FocusRegions regions{&rect, &rect.left, c.regions};
    Stereo_SetFocusRegions(engine.get(), &regions);
    Stereo_SetOrientation(engine.get(), c.orientation);
    EXPECT_EQ(Stereo_HasDepthSpread(engine.get(), 0, 0), c.spread) << &c - cases;
  }
}

TEST(FrameEntry, RefusesWhatItCannotReadSafely) {
  const StereoEnginePtr engine = Create(32, 24);
  const TestImage good(kNv12, 32, 24), other_format(kNv21, 32, 24), larger(kNv12, 34, 24),
      unknown(kI420, 32, 24);
  // This copies the descriptor alone: its first plane still points at the pixels of `good`.
  PlanarImage without_chroma = *good;
  without_chroma.plane[1] = nullptr;
  const std::pair<const PlanarImage*, const PlanarImage*> refused[] = {
      {nullptr, good.get()},        {good.get(), nullptr},      {good.get(), other_format.get()},
      {larger.get(), good.get()},   {good.get(), larger.get()}, {unknown.get(), unknown.get()},
      {good.get(), &without_chroma}};
  for (const auto& [main, aux] : refused) {
    EXPECT_EQ(Stereo_Process(engine.get(), main, aux, 0, true), kPreconditionFailed);
    EXPECT_EQ(Stereo_ProcessAsync(engine.get(), main, aux), kPreconditionFailed);
  }
  EXPECT_EQ(Stereo_Process(nullptr, good.get(), good.get(), 0, true), kPreconditionFailed);

  // Without a geometry there is nothing to do.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(Stereo_Process(engine.get(), good.get(), good.get(), 0, true), kOk);
    EXPECT_EQ(Stereo_ProcessAsync(engine.get(), good.get(), good.get()), kOk);
  }
  EXPECT_THAT(Samples(engine->planes.depth), Each(0));
}

TEST(FrameEntry, NarrowsSixteenBitFramesToNv12) {
  for (const int width : {18, 17}) {  // an odd width's last pair is half in the 16-bit frame, whole in NV12
    SCOPED_TRACE(width);
    // Five chroma rows follow the ten luma rows at the same pitch of 20 words, or 40 bytes. The
    // image below gives only the first plane's pointer, so its chroma has to be found behind the
    // luma.
    std::vector<uint16_t> words(20 * 15, 0x8000);  // 10 rows in rows of 20
    std::fill_n(words.begin(), 20 * 10, 0xFFC0);
    auto* bytes = reinterpret_cast<uint8_t*>(words.data());
    const PlanarImage one_buffer{kP010Msb, width, 10, {bytes}, {40}};
    const TestImage two_planes(kP010Msb, width, 10, 2);
    FillPlane(two_planes.plane(1), 0x40);

    AdmittedFrames frames;
    // The failed attempt must leave `frames` reusable, because the same object admits the same
    // pair next.
    HostMemFailNth(2);
    EXPECT_FALSE(frames.Admit({}, &one_buffer, {width, 10}, two_planes.get(), {width, 10}));
    ASSERT_TRUE(frames.Admit({}, &one_buffer, {width, 10}, two_planes.get(), {width, 10}));
    EXPECT_EQ(frames.main->format, kNv12);
    // The expected values fit a scaling by 255 / 65536, cut to whole numbers: 0xFFC0 gives 254.75,
    // so 254, and 0x8000 gives 127.5, so 127. Keeping just the high byte would give 255 and 128.
    EXPECT_THAT(Samples(Image_Plane(*frames.main, 0)), Each(254));
    EXPECT_THAT(Samples(Image_Plane(*frames.main, 1)), Each(127));
    EXPECT_THAT(Samples(Image_Plane(*frames.aux, 1)), Each(63));
    EXPECT_EQ(Image_Plane(*frames.aux, 1).width, 18);
  }
}

TEST(StereoEngine, LeaksNothingWhenMemoryRunsOut) {
  const TestImage frame = TestImage::Noise(kNv21, 48, 40);
  const test::HostMemWatch watch;
  for (const bool internal : {false, true}) {
    test::FailEachAllocationInTurn([&] {
      const StereoEnginePtr engine = test::MakeStereoEngine(48, 40, nullptr);
      // Creation may be the step that fails, hence the test of `engine`; the statuses are ignored
      // because only leftover blocks matter here.
      for (int call = 0; engine && call < 2; ++call) {
        internal ? Stereo_ProcessAsync(engine.get(), frame.get(), frame.get())
                 : Stereo_Process(engine.get(), frame.get(), frame.get(), 0, true);
      }
    });
    EXPECT_EQ(watch.live_blocks(), 0);
  }
}

// The disparity job reads the rectified colour image as YUV triples, or as the RGB triples of such frames.
TEST(StereoEngine, NamesTheColourImageByTheMainFormat) {
  for (const auto& [format, colour] : {std::pair{kNv12, kYuv24},
                                       {kNv21, kYuv24},
                                       {kYv12, kYuv24},
                                       {kGray, kYuv24},
                                       {kBgr24, kBgr24},
                                       {kRgb24, kRgb24}}) {
    const StereoEnginePtr engine = test::MakeStereoEngine(48, 40, nullptr);
    const TestImage frame = TestImage::Noise(format, 48, 40);
    ASSERT_EQ(Stereo_Process(engine.get(), frame.get(), frame.get(), 0, true), kOk);
    // The job is read only after the wait, so that the read cannot overlap a task still at work on
    // it.
    engine->WaitForTask();
    EXPECT_EQ(engine->job.colour.format, colour) << format;
  }
}

// Without a rectifier the stereo road gives nothing, so setting the geometry says why there is none.
TEST(StereoEngine, TellsWhyItHasNoRectifier) {
  const CropGeometry geometry{0, kCropGeometryKind, 48, 40, 1, 48, 40, 1};
  int lacked_memory = 0;
  test::FailEachAllocationInTurn([&] {
    const StereoEnginePtr engine = Create(48, 40);
    if (!engine) return;
    const StatusCode status = Stereo_SetCropGeometry(engine.get(), &geometry);
    EXPECT_TRUE(status == kOk || status == kOutOfMemory) << status;
    EXPECT_EQ(engine->rectifier != nullptr, status == kOk);
    lacked_memory += status == kOutOfMemory;
  });
  // Makes sure that some run failed inside the setter, and not only in the creation that returns
  // early above.
  EXPECT_GT(lacked_memory, 0);

  const StereoEnginePtr tiny_aux(Stereo_Create(nullptr, 48, 40, 3, 3, kStereoModeVideo, nullptr));
  EXPECT_EQ(Stereo_SetCropGeometry(tiny_aux.get(), &geometry), kInvalidArgument);
}

}  // namespace
}  // namespace zeltora
