/*
 * Implements the library's calls on typed handles. Frontend_Init builds the instance, the setters
 * store crop and calibration in it, and Frontend_Process checks and packs the arguments of a frame
 * before Frontend_ProcessFrame does the work. The setters do not call the engine: its set-up reads
 * the stored values on a later frame and is not repeated once it has succeeded, so they belong
 * between Init and the first Process.
 */
#include "api/frontend.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "api/frame_control.h"
#include "api/handle_context.h"
#include "api/option_files.h"
#include "base/buffer.h"
#include "base/records.h"
#include "calibration/calibration.h"
#include "image/image.h"

namespace zeltora {
namespace {

// The blur is rendered on the caller's thread alone.
constexpr int32_t kRenderThreads = 1;

int64_t WallClockMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

StatusCode CreateBokehEngine(HandleContext& context) {
  BokehEngine* engine = nullptr;
  if (Bokeh_Create(nullptr, &engine) != kOk) return kOutOfMemory;
  // Owned from here on, so a later failure in Init destroys the engine along with the context.
  context.bokeh.reset(engine);
  Bokeh_SetThreadCount(engine, kRenderThreads);
  return kOk;
}

StatusCode StartPipeline(HandleContext& context) {
  // Takes the engine's pointer, so CreateBokehEngine must have run.
  context.pipeline = std::make_unique<DepthPipeline>(
      PipelineOwner{context.bokeh.get(), context.calibration, context.crop, context.options.tuning});
  return context.pipeline->Start();
}

FocusBlock MakeFocusBlock(const FocusInfo* info, int32_t degree) {
  FocusBlock block = {.degree = degree};
  if (!info) return block;
  block.point = info->point;
  // Limits the copies below to kMaxFocusRegions entries; a negative count becomes 0.
  block.count = std::clamp(info->count, 0, kMaxFocusRegions);
  // Either array may be null. The count is kept all the same, and the entries stay as the block
  // was initialised.
  if (info->rects) std::copy_n(info->rects, block.count, block.rects.begin());
  if (info->values) std::copy_n(info->values, block.count, block.values.begin());
  return block;
}

bool IsCameraFrame(const PlanarImage* image) {
  return image && IsFrameFormat(image->format) && Image_IsComplete(*image);
}

}  // namespace

const VersionInfo& Frontend_GetVersion() {
  // Static, so the reference, and the pointer that QVX_ZELT_GetVersion makes of it, stays valid
  // after the call.
  static constexpr VersionInfo kVersion = {
      .codebase = 1,
      .major = 6,
      .minor = 12523,
      .build = 80,
      .version = "Quorvex_Zeltora_1.6.125233004.80_#21495-9-B24955",
      .build_date = "11/09/2021",
      .legal_notice = kLegalNotice,
  };
  return kVersion;
}

StatusCode Frontend_Init(ZeltoraHandle* handle, int32_t reserved, const InitOptions* options) {
  if (!handle || !options) return kPreconditionFailed;
  *handle = nullptr;
  // Held by its owner until the release at the end. A failure or an exception on the way destroys
  // what has been built, and the caller is left with the null handle written above.
  HostPtr<HandleContext> context = MakeOnHost<HandleContext>({});
  if (!context) return kOutOfMemory;
  context->reserved = reserved;
  if (const StatusCode status = CreateBokehEngine(*context); status != kOk) return status;
  if (const StatusCode status = StartPipeline(*context); status != kOk) return status;
  context->creation_time = WallClockMilliseconds();
  Frontend_LoadOptionFiles(context.get(), options);
  *handle = context.release();
  return kOk;
}

void Frontend_Uninit(ZeltoraHandle* handle) {
  // The caller's handle is cleared before the instance is destroyed, so a second call finds null
  // and does nothing.
  if (handle && *handle) HostDeleter<HandleContext>()(ContextOf(std::exchange(*handle, nullptr)));
}

StatusCode Frontend_SetCameraImageInfo(HandleContext* context, const CameraCropInfo* crop) {
  if (!context || !crop) return kInvalidArgument;
  context->crop = *crop;
  return kOk;
}

StatusCode Frontend_SetCaliData(HandleContext* context, const CalibrationData* calibration) {
  if (!context) return kInvalidArgument;
  // Decoded into a local record, so that refused data leaves the previous calibration in place.
  CalibrationRecord decoded;
  const StatusCode status = Frontend_ParseCalibration(calibration, CalibLayout::kTagged, decoded, 0);
  if (status != kOk) return status == kOutOfMemory ? kOutOfMemory : kInvalidArgument;
  // Such a record would be taken as a calibration and give a depth that is wrong everywhere.
  if (!decoded.CamerasCanProject()) return kInvalidArgument;
  context->calibration = decoded;
  return kOk;
}

StatusCode Frontend_Process(HandleContext* context, const PlanarImage* main, const PlanarImage* aux,
                            const ProcessParams* params, const FocusInfo* focus, const PlanarImage* output) {
  if (!context || !params || !context->pipeline) return kInvalidArgument;
  // Stored before the images are checked, so a refused frame also replaces the settings and focus
  // of the one before.
  context->frame_params = {.strength = params->strength, .mode = static_cast<int32_t>(params->mode)};
  context->focus = MakeFocusBlock(focus, context->crop.i32ImageDegree);
  // The order matters: IsCameraFrame turns down null pointers before the images are dereferenced
  // for the comparisons that follow.
  if (!IsCameraFrame(main) || !IsCameraFrame(aux) || !IsCameraFrame(output) ||
      !Image_SameShape(*main, *output) || !context->pipeline->Accepts(*main, *aux)) {
    return kInvalidArgument;
  }
  // The empty FrameDebug means no dump and no overlay value.
  return Frontend_ProcessFrame(*context, {*main, *aux, *output}, context->frame_params, context->focus, {});
}

StatusCode Frontend_Reset(HandleContext* context) {
  if (!context) return kInvalidArgument;
  context->reset_requested = true;
  return kOk;
}

}  // namespace zeltora
