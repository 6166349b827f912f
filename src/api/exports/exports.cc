// The library's whole outside. No exception gets past it.
#include "api/frontend.h"
#include "threading/exit_gate.h"
#include "threading/thread.h"
#include "zeltora/zeltora.h"

using namespace zeltora;

namespace {

template <class Function, class... Args>
StatusCode Guarded(Function function, Args... args) {
  // Stays the result if memory runs out, because the assignment in the lambda is then never
  // reached.
  StatusCode status = kOutOfMemory;
  RunCatchingBadAlloc([&] { status = function(args...); });
  return status;
}

}  // namespace

const VersionInfo* QVX_ZELT_GetVersion() { return &Frontend_GetVersion(); }

StatusCode QVX_ZELT_Init(ZeltoraHandle* handle, int32_t reserved) {
  ExitGate_WatchThisThread();
  // The exported call has no options of its own, and Frontend_Init refuses a null pointer for
  // them.
  const InitOptions defaults;
  return Guarded(Frontend_Init, handle, reserved, &defaults);
}

StatusCode QVX_ZELT_Uninit(ZeltoraHandle* handle) {
  Frontend_Uninit(handle);
  // Also for a null or already cleared handle, which Frontend_Uninit passes over.
  return kOk;
}

StatusCode QVX_ZELT_SetCameraImageInfo(ZeltoraHandle handle, const CameraCropInfo* crop) {
  // Called without Guarded, as only Init and Process are declared to throw.
  return Frontend_SetCameraImageInfo(ContextOf(handle), crop);
}

StatusCode QVX_ZELT_SetCaliData(ZeltoraHandle handle, const CalibrationData* calibration) {
  return Frontend_SetCaliData(ContextOf(handle), calibration);
}

StatusCode QVX_ZELT_Process(ZeltoraHandle handle, const PlanarImage* main, const PlanarImage* auxiliary,
                            const ProcessParams* params, const FocusInfo* focus, PlanarImage* output) {
  // A null handle stays null through ContextOf and is turned down by Frontend_Process.
  return Guarded(Frontend_Process, ContextOf(handle), main, auxiliary, params, focus, output);
}

StatusCode QVX_ZELT_Reset(ZeltoraHandle handle) { return Frontend_Reset(ContextOf(handle)); }
