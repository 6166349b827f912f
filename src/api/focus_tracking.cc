/*
 * Asks the bokeh engine for a reset for any of three causes, tested one after the other on each
 * frame: a focus jump, failures of the engine's own depth, and a schedule. The schedule runs
 * through its early cycles first and then changes to the late period; a jump starts it again. The
 * counts live in FocusTracking, which must persist between frames.
 */
#include "api/focus_tracking.h"

#include "api/counter.h"

namespace zeltora {
namespace {

// Counts a frame. True, with the counter back at 0, on the frame that follows `period` others.
bool HasElapsed(int32_t& frames, int32_t period) {
  if (CountUp(frames) < period) return false;
  frames = 0;
  return true;
}

bool IsScheduledResetDue(FocusTracking& tracking, const FocusBlock& focus, const TuningWords& tuning) {
  if (tracking.early_cycles >= tuning.early_reset_cycles) {
    // The period follows this frame's regions, but the count carries on when regions come or go.
    return HasElapsed(tracking.late_frames, focus.count != 0 ? tuning.reset_period_with_regions
                                                             : tuning.reset_period_without_regions);
  }
  if (!HasElapsed(tracking.early_frames, tuning.early_reset_period)) return false;
  ++tracking.early_cycles;
  return true;
}

}  // namespace

void Frontend_TrackFocus(FocusTracking& tracking, const FocusBlock& focus, const TuningWords& tuning,
                         BokehEngine* bokeh) {
  if (IsFocusJump(tracking.last_reset_point, focus.point, tuning)) {
    Bokeh_RequestReset(bokeh);
    tracking.last_reset_point = focus.point;
    tracking.early_cycles = tracking.early_frames = tracking.late_frames = 0;
  }
  // This is the status of an earlier frame, as tracking runs before the current one is rendered.
  if (tracking.last_internal_depth_status != kOk &&
      HasElapsed(tracking.failed_frames, tuning.early_reset_cycles)) {
    Bokeh_RequestReset(bokeh);
  }
  if (IsScheduledResetDue(tracking, focus, tuning)) {
    Bokeh_RequestReset(bokeh);
    tracking.last_reset_point = focus.point;
  }
}

}  // namespace zeltora
