/*
 * Carries a frame from its settings to the status that the caller sees. Frontend_ProcessFrame
 * first makes sure that the engine is set up; RunStage then passes on focus and render settings
 * and renders through the depth pipeline or, without one, with the engine's own depth. The status
 * goes through the hysteresis, which can hide a failure. Overlays and the dump come last, on the
 * finished output. What must last from frame to frame is kept in the HandleContext.
 */
#include "api/frame_control.h"

#include <algorithm>
#include <optional>

#include "api/counter.h"
#include "api/debug_dump.h"
#include "api/debug_overlay.h"
#include "image/image.h"
#include "threading/thread.h"

namespace zeltora {
namespace {

constexpr int32_t kLowestLevel = 1;
constexpr int32_t kHighestLevel = 4;

constexpr int32_t kNoRegionNumber = 9999;
constexpr int32_t kRegionOutlineThickness = 4;

// 1500 becomes 1.5.
float FromPermille(int32_t permille) { return static_cast<float>(permille) / 1000.0f; }

bool IsTracking(const HandleContext& context) { return context.options.tuning.tracking >= 1; }

void ApplyFocus(HandleContext& context, const FocusBlock& focus) {
  const FocusRegions regions = focus.regions();
  Bokeh_SetFocusRegions(context.bokeh.get(), &regions);
  if (IsTracking(context)) {
    Frontend_TrackFocus(context.tracking, focus, context.options.tuning, context.bokeh.get());
  }
}

void ApplyRenderSettings(BokehEngine* bokeh, const FrameParams& params) {
  Bokeh_SetBlurLevel(bokeh, params.blur_level);
  Bokeh_SetSpreadRatios(bokeh, FromPermille(params.first_spread_permille),
                        FromPermille(params.second_spread_permille));
  Bokeh_SetSmoothing(bokeh, FromPermille(params.smoothing_permille));
  Bokeh_SetSpreadGain(bokeh, params.spread_gain);
  Bokeh_SetLevelRange(bokeh, kLowestLevel, kHighestLevel);
}

StatusCode RenderWithInternalDepth(HandleContext& context, const FrameImages& images,
                                   const FrameParams& params, const FocusBlock& focus) {
  StatusCode status = kOk;
  // The counter has already been advanced for this frame, so with 5 warm-up frames the first five
  // are copied unblurred and the sixth is the first to be rendered. The counter saturates, so a
  // long run never wraps back into the warm-up.
  if (context.frame_counter <= context.options.tuning.warm_up_frames) {
    Image_CopyRows(&images.main, &images.output);
  } else {
    // The focus point may lie outside the frame and is moved to the nearest pixel: -10 becomes 0,
    // and the width becomes the width less 1.
    RenderState state = {.focus_x = std::clamp(focus.point.x, 0, images.main.width - 1),
                         .focus_y = std::clamp(focus.point.y, 0, images.main.height - 1),
                         .level = params.strength,
                         .mode = IsTracking(context) ? kBokehModeUpdateDepth : params.mode};
    status = Bokeh_Process(context.bokeh.get(), &images.main, &images.aux, &images.output, &state);
    // Read by Frontend_TrackFocus on a later frame. Warm-up frames leave it as it was.
    context.tracking.last_internal_depth_status = status;
  }
  // Runs in the warm-up too, so the debouncing follows the regions from the first frame.
  Frontend_DebounceRegions(context.debounce, focus, /*skip_single_region=*/false, context.bokeh.get());
  return status;
}

void DrawCentredNumber(const PlanarImage& image, int32_t y, int32_t value) {
  // A number wider than the image gives a negative position, but Debug_DrawNumber then returns
  // before using it.
  Debug_DrawNumber(&image, (image.width - NumberWidth(value)) / 2, y, value);
}

void DrawOverlays(const PlanarImage& output, const FrameParams& params, const FocusBlock& focus,
                  const int32_t* overlay_value) {
  if (params.number_overlay && overlay_value) {
    DrawCentredNumber(output, (output.height - kGlyphHeight) / 2, *overlay_value);
  }
  if (!params.region_overlay) return;
  DrawCentredNumber(output, 0, focus.count > 0 ? focus.values[0] : kNoRegionNumber);
  if (focus.count > 0) Debug_DrawRect(&output, focus.rects[0], kRegionOutlineThickness);
}

StatusCode RunStage(HandleContext& context, const FrameImages& images, const FrameParams& params,
                    FocusBlock& focus, const FrameDebug& debug) {
  // Changes the caller's block, so the engine, the pipeline and later the overlays all work with
  // the regions that remain.
  DropRegionsOutside(focus, images.main);
  ApplyFocus(context, focus);
  ApplyRenderSettings(context.bokeh.get(), params);
  return context.pipeline ? context.pipeline->SubmitAndRender(images, params, focus, debug.overlay_value)
                          : RenderWithInternalDepth(context, images, params, focus);
}

}  // namespace

StatusCode Frontend_SetupEngines(HandleContext& context, const PlanarImage& main, const PlanarImage& aux) {
  BokehEngine* bokeh = context.bokeh.get();
  // Stands before the early return, so a call on a context that is already set up still passes on
  // the orientation.
  Bokeh_SetOrientation(bokeh, OrientationFromDegree(context.crop.i32ImageDegree));
  if (context.setup_done) return kOk;

  Bokeh_SetCalibration(bokeh, &context.calibration, sizeof(context.calibration));
  if (context.tuning_tables_enabled) {
    Bokeh_SetTuningTables(bokeh, context.tuning_table_a.data(), context.tuning_table_b.data());
    Bokeh_EnableTuningTables(bokeh, 1);
  }
  const std::optional<CropGeometry> crop = MakeCropGeometry(context.crop, main, aux);
  // The flag stays unset, so the next frame tries the whole set-up again, calibration and tuning
  // tables included.
  if (!crop) return kPreconditionFailed;
  constexpr double kNoAngles[3] = {};
  const StatusCode status = Bokeh_SetCropGeometry(
      bokeh, crop->kind, crop->main_crop_width, crop->main_crop_height, crop->aux_crop_width,
      crop->aux_crop_height, kNoAngles, crop->main_scale, crop->aux_scale);
  context.setup_done = status == kOk;
  return status;
}

StatusCode Frontend_ProcessFrame(HandleContext& context, const FrameImages& images, const FrameParams& params,
                                 FocusBlock& focus, const FrameDebug& debug) {
  // Frames that fail later on are counted as well.
  CountUp(context.frame_counter);
  // Memory that runs out, here or in the setup, fails the frame's stage like any other failure, and is
  // reported as late.
  StatusCode status = kOutOfMemory;
  // Starts as true so that memory running out inside the set-up is not taken for a refused set-up:
  // `status` is then still kOutOfMemory and goes through the hysteresis.
  bool set_up = true;
  RunCatchingBadAlloc([&] {
    set_up = context.setup_done || Frontend_SetupEngines(context, images.main, images.aux) == kOk;
    if (set_up) status = RunStage(context, images, params, focus, debug);
  });
  // Returns ahead of the hysteresis, so a frame that came before the crops were known leaves no
  // trace in it.
  if (!set_up) return kPreconditionFailed;
  // Fed with successes as well as failures, once for each frame that gets this far.
  const StatusCode reported = context.hysteresis.Filter(status, context.options.tuning.hysteresis_length);
  // The caller is told that the frame succeeded, so the output must hold a picture: the unblurred
  // main image replaces whatever the failed stage left there.
  if (status != kOk && reported == kOk) Image_CopyRows(&images.main, &images.output);

  DrawOverlays(images.output, params, focus, debug.overlay_value);
  if (debug.dump && debug.dump_directory && *debug.dump_directory) {
    Debug_DumpFrame(Bokeh_GetDebugImage(context.bokeh.get()), &images.output, context.creation_time,
                    debug.dump_directory);
  }
  return reported;
}

}  // namespace zeltora
