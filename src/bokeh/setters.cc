/*
 * Stores settings in the engine after checking the arguments. Each setter hands SetIf a verdict
 * and a lambda that does the storing, so a refused call returns kInvalidArgument and leaves the
 * engine as it was. Arrays and records are copied during the call.
 */
#include <algorithm>

#include "bokeh/engine.h"
#include "bokeh/kernels/box_mean.h"

namespace zeltora {
namespace {

// NaN is within no range.
template <class T>
bool Within(T value, std::type_identity_t<T> low, std::type_identity_t<T> high) {
  // The bounds take no part in deducing T, so an int 0 can stand beside a float value.
  return value >= low && value <= high;
}

template <class Store>
StatusCode SetIf(const BokehEngine* engine, bool valid, Store store) {
  // `valid` is worked out before this null check, so a setter must not read the engine for it. The
  // lambdas may, as they run afterwards.
  if (!engine || !valid) return kInvalidArgument;
  store();
  return kOk;
}

}  // namespace

StatusCode Bokeh_SetThreadCount(BokehEngine* engine, int32_t count) {
  // No more than kMaxStripes stripes can have scratch memory.
  return SetIf(engine, Within(count, 1, bokeh::kMaxStripes), [=] { engine->context.SetThreadCount(count); });
}

StatusCode Bokeh_SetBlurLevel(BokehEngine* engine, int32_t level) {
  return SetIf(engine, Within(level, 1, bokeh::kMaxBoxRadius), [=] { engine->blur.blur_level = level; });
}

StatusCode Bokeh_SetSpreadRatios(BokehEngine* engine, float full_blur, float no_blur) {
  // Both ratios must pass before either is stored.
  return SetIf(engine, Within(full_blur, 0, 0.5f) && Within(no_blur, 0, 0.5f), [=] {
    engine->blur.full_blur_ratio = full_blur;
    engine->blur.no_blur_ratio = no_blur;
  });
}

StatusCode Bokeh_SetSmoothing(BokehEngine* engine, float smoothing) {
  // Zero is refused, which Within would let through; NaN fails the comparison too.
  return SetIf(engine, smoothing > 0 && smoothing <= 1, [=] { engine->blur.smoothing = smoothing; });
}

StatusCode Bokeh_SetKernelParam(BokehEngine* engine, int32_t kernel_param) {
  return SetIf(engine, true, [=] { engine->blur.kernel_param = kernel_param; });
}

StatusCode Bokeh_SetSpreadGain(BokehEngine* engine, int32_t gain) {
  return SetIf(engine, true, [=] { engine->blur.spread_gain = gain; });
}

StatusCode Bokeh_SetParamPair(BokehEngine* engine, int64_t first, int64_t second) {
  return SetIf(engine, true, [=] { engine->blur.param_pair = {first, second}; });
}

StatusCode Bokeh_SetLevelRange(BokehEngine* engine, int32_t low, int32_t high) {
  // 10 and 15 pass, while 10 and 10 or 11 and 12 do not.
  return SetIf(engine, Within(low, 1, 10) && low < high && high <= 15, [=] {
    engine->blur.level_range = {low, high};
  });
}

StatusCode Bokeh_SetCalibration(BokehEngine* engine, const CalibrationRecord* calibration, int32_t size) {
  return SetIf(engine, calibration && size == sizeof(CalibrationRecord),
               [=] { engine->stereo.calibration = *calibration; });
}

StatusCode Bokeh_SetCropGeometry(BokehEngine* engine, int32_t kind, int32_t main_crop_width,
                                 int32_t main_crop_height, int32_t auxiliary_crop_width,
                                 int32_t auxiliary_crop_height, const double extra[3], float main_scale,
                                 float auxiliary_scale) {
  return SetIf(engine, extra != nullptr, [=] {
    // The initialiser goes by position, and here main_scale comes before the auxiliary sizes,
    // unlike in the parameter list. `extra` is a plain pointer despite its [3], so its length
    // cannot be checked.
    bokeh::BokehGeometry geometry = {kind,           main_crop_width,      main_crop_height,
                                     main_scale,     auxiliary_crop_width, auxiliary_crop_height,
                                     auxiliary_scale};
    std::copy_n(extra, geometry.extra.size(), geometry.extra.begin());
    engine->stereo.geometry = geometry;
  });
}

StatusCode Bokeh_SetOrientation(BokehEngine* engine, int32_t quarter_turns) {
  return SetIf(engine, true, [=] { engine->stereo.orientation = quarter_turns; });
}

StatusCode Bokeh_SetTuningTables(BokehEngine* engine, const float first[kBokehTuningTableSize],
                                 const float second[kBokehTuningTableSize]) {
  return SetIf(engine, first && second, [=] {
    bokeh::TuningTables tables;
    // The length is the destination's, so the caller's array must hold at least as much. Storing
    // the tables does not change tuning_enabled.
    std::memcpy(tables.first.data(), first, sizeof(tables.first));
    std::memcpy(tables.second.data(), second, sizeof(tables.second));
    engine->stereo.tuning_tables = tables;
  });
}

StatusCode Bokeh_EnableTuningTables(BokehEngine* engine, int64_t enable) {
  return SetIf(engine, true, [=] { engine->stereo.tuning_enabled = enable; });
}

StatusCode Bokeh_SetFocusRegions(BokehEngine* engine, const FocusRegions* regions) {
  // With a count below 1 the two arrays may be null, and the call clears the regions.
  const bool valid = regions && (regions->count < 1 || (regions->rects && regions->values));
  return SetIf(engine, valid, [=] {
    bokeh::StereoSettings& stereo = engine->stereo;
    // Clamped before the copies, so that they stay within the engine's arrays. Regions beyond
    // kMaxFocusRegions are dropped without an error, and entries from region_count on keep their
    // old values.
    stereo.region_count = std::clamp(regions->count, 0, kMaxFocusRegions);
    std::copy_n(regions->rects, stereo.region_count, stereo.region_rects.begin());
    std::copy_n(regions->values, stereo.region_count, stereo.region_values.begin());
  });
}

}  // namespace zeltora
