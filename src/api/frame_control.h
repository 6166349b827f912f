// The work of one frame on the caller's thread: set the bokeh engine up, give it the frame's settings, have
// the frame rendered, and decide which status the caller sees.
#pragma once

#include <cstdint>

#include "api/handle_context.h"
#include "base/status.h"
#include "pipeline/depth_pipeline.h"

namespace zeltora {

// For builds that are being tuned; the exported entry passes the defaults.
struct FrameDebug {
  bool dump = false;
  const char* dump_directory = "";
  int32_t* overlay_value = nullptr;  // drawn when FrameParams::number_overlay is set
};

// Gives the bokeh engine what it needs once. It is done, and sets the context's flag, as soon as the crops
// are known and the engine has taken them.
StatusCode Frontend_SetupEngines(HandleContext& context, const PlanarImage& main, const PlanarImage& aux);

// The images must be complete, and acceptable to the pipeline. Regions outside the frame are dropped from
// `focus`. Until the set-up is done the result is kPreconditionFailed and the output is untouched; whenever
// the result is 0 the output has been written.
StatusCode Frontend_ProcessFrame(HandleContext& context, const FrameImages& images, const FrameParams& params,
                                 FocusBlock& focus, const FrameDebug& debug);

}  // namespace zeltora
