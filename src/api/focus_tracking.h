// Decides when the bokeh engine is to forget its history: at a focus jump, a few times in quick succession
// while the new focus settles, rarely from then on, and whenever its own depth keeps failing.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bokeh/bokeh.h"
#include "pipeline/frame_records.h"

namespace zeltora {

struct FocusTracking {
  FocusPoint last_reset_point = {};
  int32_t early_cycles = 0;  // completed since the last jump
  int32_t early_frames = 0;
  int32_t late_frames = 0;
  int32_t failed_frames = 0;
  StatusCode last_internal_depth_status = kOk;
};

// Once for every frame.
void Frontend_TrackFocus(FocusTracking& tracking, const FocusBlock& focus, const TuningWords& tuning,
                         BokehEngine* bokeh);

}  // namespace zeltora
