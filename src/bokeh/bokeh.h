// The bokeh renderer: blurs a video frame by each pixel's distance in depth from the focus point.
//
// There are two roads. Bokeh_RenderWithDepth takes a depth map and blurs with discs; Bokeh_Process takes
// both cameras' frames, works out the depth itself and blurs with a Gaussian. An engine's first rendering
// fixes its road and its frame size, and allocates all that later ones need.
//
// One thread at a time may use an engine. A null pointer or a value out of range gives kInvalidArgument
// and changes nothing; a setting takes effect with the next rendering.
#pragma once

#include <cstdint>
#include <memory>

#include "base/records.h"
#include "base/status.h"
#include "hostkit/hostkit.h"

namespace zeltora {

struct BokehEngine;
struct CalibrationRecord;

// What changes from frame to frame.
struct RenderState {
  int32_t focus_x = 0;  // pixels of the main frame; a point outside it means that nothing is in focus
  int32_t focus_y = 0;
  int32_t level = 0;  // strength of the blur: none below 1, the largest discs from 102
  int64_t mode = 0;   // Bokeh_Process only: kBokehMode...
};
static_assert(sizeof(RenderState) == 24);

inline constexpr int64_t kBokehModeHoldDepth = 0;    // keep rendering with the last depth
inline constexpr int64_t kBokehModeUpdateDepth = 1;  // measure the depth anew whenever the last job is done

// Further results of Bokeh_Process.
inline constexpr StatusCode kBokehNoAuxiliaryFrame = 5;         // the first call needs one
inline constexpr StatusCode kBokehDepthRestarted = 0x10002;     // the depth job asked for a fresh start
inline constexpr StatusCode kBokehFramePending = 0x10005;       // the frame was copied through
inline constexpr StatusCode kBokehFailedOnFlatScene = 0x10007;  // a failure while the depth has no spread
inline constexpr StatusCode kBokehFailedOnUnsureScene = 0x10008;

inline constexpr int kBokehTuningTableSize = 11;

// The engine's memory comes from `heap`. It starts with a thread count of 8.
StatusCode Bokeh_Create(HostMemHandle heap, BokehEngine** engine);

// Waits for a running depth job, frees everything and clears the handle. Always succeeds.
StatusCode Bokeh_Destroy(BokehEngine** engine);

struct DestroyBokehEngine {
  void operator()(BokehEngine* engine) const { Bokeh_Destroy(&engine); }
};
using BokehEnginePtr = std::unique_ptr<BokehEngine, DestroyBokehEngine>;

void Bokeh_GetVersion(VersionInfo* version);

// Renders `main` (NV12, NV21 or YV12, at least 8 x 8) into `output`, which has the same format and size
// and may be the same image. The first plane of `depth` is an 8-bit map of any size, smaller values being
// nearer; a map of little contrast is stretched in place. Without a depth map, a level or a focus point
// the frame is copied. A negative level in `state` is set to 0.
StatusCode Bokeh_RenderWithDepth(BokehEngine* engine, const PlanarImage* main, const PlanarImage* depth,
                                 const PlanarImage* output, RenderState* state);

// The same without a depth map: a job on another thread measures the depth of `main` and `auxiliary`, and
// later calls use it. Until then frames are copied. `auxiliary` has the format of `main` or is GRAY; it
// may be null once the first call has succeeded. A frame of a size that Stereo_Create refuses gives
// kOutOfMemory.
StatusCode Bokeh_Process(BokehEngine* engine, const PlanarImage* main, const PlanarImage* auxiliary,
                         const PlanarImage* output, RenderState* state);

// 1 runs every kernel on the caller's thread; 2 to 8 cut the work into stripes for three more threads.
StatusCode Bokeh_SetThreadCount(BokehEngine* engine, int32_t count);

// 1 to 5: the radius over which the blur radii of neighbouring pixels are evened out.
StatusCode Bokeh_SetBlurLevel(BokehEngine* engine, int32_t level);

// Each 0 to 0.5: the shares of the scene's depth that are fully blurred and that stay sharp.
StatusCode Bokeh_SetSpreadRatios(BokehEngine* engine, float full_blur, float no_blur);

// Above 0, up to 1: the share that a new frame has in the blur radii of a steady scene.
StatusCode Bokeh_SetSmoothing(BokehEngine* engine, float smoothing);

// In front of the focus, a depth offset is scaled by `kernel_param` / 32 and limited to `gain` / 16 of the
// scene's depth.
StatusCode Bokeh_SetKernelParam(BokehEngine* engine, int32_t kernel_param);
StatusCode Bokeh_SetSpreadGain(BokehEngine* engine, int32_t gain);

// Stored, without effect on the picture. The range needs 1 <= low <= 10 and low < high <= 15.
StatusCode Bokeh_SetParamPair(BokehEngine* engine, int64_t first, int64_t second);
StatusCode Bokeh_SetLevelRange(BokehEngine* engine, int32_t low, int32_t high);

// For the stereo engine of Bokeh_Process, which takes these five over when the first call creates it.
StatusCode Bokeh_SetCalibration(BokehEngine* engine, const CalibrationRecord* calibration, int32_t size);
StatusCode Bokeh_SetCropGeometry(BokehEngine* engine, int32_t kind, int32_t main_crop_width,
                                 int32_t main_crop_height, int32_t auxiliary_crop_width,
                                 int32_t auxiliary_crop_height, const double extra[3], float main_scale,
                                 float auxiliary_scale);
StatusCode Bokeh_SetOrientation(BokehEngine* engine, int32_t quarter_turns);
StatusCode Bokeh_SetTuningTables(BokehEngine* engine, const float first[kBokehTuningTableSize],
                                 const float second[kBokehTuningTableSize]);
StatusCode Bokeh_EnableTuningTables(BokehEngine* engine, int64_t enable);

// For the next depth job of Bokeh_Process. The first kMaxFocusRegions are kept.
StatusCode Bokeh_SetFocusRegions(BokehEngine* engine, const FocusRegions* regions);

// Has Bokeh_Process restart the re-calibration of its stereo engine.
StatusCode Bokeh_RequestReset(BokehEngine* engine);

// The engine rates no regions: it reports a count of 0 and zeroes the values.
StatusCode Bokeh_GetRegionResult(const BokehEngine* engine, int32_t values[kMaxFocusRegions], int32_t* count);

// The depth map that Bokeh_Process renders with; an all-zero record until there is one.
const PlanarImage* Bokeh_GetDebugImage(const BokehEngine* engine);

}  // namespace zeltora
