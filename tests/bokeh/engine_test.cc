/*
 * Tests the engine's life cycle, its setters, the focus regions and the version query. Where a
 * setter has stored something, the tests read the engine's fields directly, which shows that a
 * refused call left the earlier value in place.
 */
#include "bokeh/engine.h"

#include <cmath>

#include "bokeh/engine_fixture.h"
#include "support/faults.h"

namespace zeltora::test {
namespace {

TEST(BokehEngine, IsCreatedWholeOrNotAtAll) {
  EXPECT_EQ(Bokeh_Create(nullptr, nullptr), kInvalidArgument);
  EXPECT_EQ(Bokeh_Destroy(nullptr), kOk);
  const HostMemWatch watch;
  const auto create_and_destroy = [&] {
    BokehEngine* engine = nullptr;
    const StatusCode status = Bokeh_Create(nullptr, &engine);
    // The status and the pointer have to agree: a failed creation leaves the pointer null and, as
    // checked below, no memory behind.
    EXPECT_EQ(status, engine ? kOk : kOutOfMemory);
    // Destroying goes through the address of the pointer, so the same call serves an engine that
    // was never created.
    EXPECT_EQ(Bokeh_Destroy(&engine), kOk);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(watch.live_blocks(), 0);
    return status;
  };
  EXPECT_GE(FailEachAllocationInTurn(create_and_destroy), 2);
}

TEST(BokehEngine, SettersRefuseWhatIsOutOfRange) {
  const BokehEnginePtr owner = MakeEngine();
  BokehEngine* engine = owner.get();
  const CalibrationRecord calibration;
  const float table[kBokehTuningTableSize] = {};
  const FocusRegions without_arrays = {.count = 1};
  int32_t values[kMaxFocusRegions];
  // A braced list is evaluated from left to right, so these calls run in order, and the last
  // accepted value of each setting is the one that the refused calls must not disturb.
  const StatusCode accepted[] = {
      Bokeh_SetBlurLevel(engine, 1),          Bokeh_SetBlurLevel(engine, 5),
      Bokeh_SetSpreadRatios(engine, 0, 0.5f), Bokeh_SetSmoothing(engine, 1),
      Bokeh_SetLevelRange(engine, 10, 15),    Bokeh_SetThreadCount(engine, 8),
      Bokeh_SetThreadCount(engine, 1),        Bokeh_SetThreadCount(engine, 1),
      Bokeh_SetParamPair(engine, -1, 1),      Bokeh_SetCalibration(engine, &calibration, 120),
      Bokeh_SetSpreadGain(engine, -5),        Bokeh_SetTuningTables(engine, table, table),
  };
  const StatusCode refused[] = {
      Bokeh_SetBlurLevel(engine, 0),
      Bokeh_SetBlurLevel(engine, 6),
      Bokeh_SetSpreadRatios(engine, -0.01f, 0.1f),
      Bokeh_SetSpreadRatios(engine, 0.1f, 0.51f),
      Bokeh_SetSpreadRatios(engine, NAN, 0.1f),
      Bokeh_SetSmoothing(engine, 0),
      Bokeh_SetSmoothing(engine, 1.01f),
      Bokeh_SetLevelRange(engine, 4, 4),
      Bokeh_SetLevelRange(engine, 1, 16),
      Bokeh_SetLevelRange(engine, INT32_MAX, 15),
      Bokeh_SetThreadCount(engine, 0),
      Bokeh_SetThreadCount(engine, 9),
      Bokeh_SetCalibration(engine, &calibration, 119),
      Bokeh_SetCalibration(engine, nullptr, 120),
      Bokeh_SetCropGeometry(engine, 38, 1, 1, 1, 1, nullptr, 1, 1),
      Bokeh_SetTuningTables(engine, table, nullptr),
      Bokeh_SetFocusRegions(engine, nullptr),
      Bokeh_SetFocusRegions(engine, &without_arrays),
      Bokeh_GetRegionResult(engine, values, nullptr),
      Bokeh_SetOrientation(nullptr, 0),
      Bokeh_RequestReset(nullptr),
  };
  for (const StatusCode& status : accepted) EXPECT_EQ(status, kOk) << &status - accepted;
  for (const StatusCode& status : refused) EXPECT_EQ(status, kInvalidArgument) << &status - refused;
  // These are the last accepted values; 0, 6 and the bad ratios have left no trace.
  EXPECT_EQ(engine->blur.blur_level, 5);
  EXPECT_EQ(engine->blur.full_blur_ratio, 0);
  EXPECT_EQ(engine->blur.no_blur_ratio, 0.5f);
}

TEST(BokehEngine, KeepsSixteenRegionsAndRatesNone) {
  const BokehEnginePtr engine = MakeEngine();
  // Four regions more than the engine keeps are passed, and they are dropped without an error.
  const std::vector<FocusRect> rects(20, {1, 2, 3, 4});
  std::vector<int32_t> values(20, 7);
  const FocusRegions regions = {rects.data(), values.data(), 20};
  ASSERT_EQ(Bokeh_SetFocusRegions(engine.get(), &regions), kOk);
  EXPECT_EQ(engine->stereo.region_count, 16);
  EXPECT_EQ(engine->stereo.region_values[15], 7);

  // Starting from -1 shows that the count of 0 was really written.
  int32_t count = -1;
  ASSERT_EQ(Bokeh_GetRegionResult(engine.get(), values.data(), &count), kOk);
  EXPECT_EQ(count, 0);
  // Just the first 16 values are cleared; the last four still hold 7, so nothing was written past
  // the limit.
  EXPECT_EQ(std::ranges::count(values, 0), 16);
}

TEST(BokehEngine, ReportsItsVersion) {
  VersionInfo version{};
  // A null argument has to be tolerated.
  Bokeh_GetVersion(nullptr);
  Bokeh_GetVersion(&version);
  EXPECT_EQ(version.build, 215);
  EXPECT_STREQ(version.version, "Quorvex_Blurvane_1.4.125235024.215");
}

}  // namespace
}  // namespace zeltora::test
