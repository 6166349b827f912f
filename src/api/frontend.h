// The exported functions, on typed handles. zeltora/zeltora.h describes what they do; here Init and Process
// may also throw std::bad_alloc, which leaves the instance usable.
#pragma once

#include <cstdint>

#include "api/init_options.h"
#include "base/status.h"
#include "zeltora/zeltora.h"

namespace zeltora {

struct HandleContext;

inline HandleContext* ContextOf(ZeltoraHandle handle) { return static_cast<HandleContext*>(handle); }

const VersionInfo& Frontend_GetVersion();

StatusCode Frontend_Init(ZeltoraHandle* handle, int32_t reserved, const InitOptions* options);
void Frontend_Uninit(ZeltoraHandle* handle);

StatusCode Frontend_SetCameraImageInfo(HandleContext* context, const CameraCropInfo* crop);
StatusCode Frontend_SetCaliData(HandleContext* context, const CalibrationData* calibration);

StatusCode Frontend_Process(HandleContext* context, const PlanarImage* main, const PlanarImage* aux,
                            const ProcessParams* params, const FocusInfo* focus, const PlanarImage* output);

StatusCode Frontend_Reset(HandleContext* context);

}  // namespace zeltora
