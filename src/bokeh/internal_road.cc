#include "bokeh/internal_road.h"

#include <climits>

namespace zeltora::bokeh {
namespace {

constexpr int kLevelCap = 100;

}  // namespace

StatusCode ProcessStatus(StatusCode preparation, StatusCode last_job, DepthState depth) {
  if (last_job == kJobWantsRestart) return kBokehDepthRestarted;
  if (last_job == kJobHoldsFrame) return kBokehFramePending;
  if (preparation == kOk) return last_job;
  if (depth == DepthState::kFlat) return kBokehFailedOnFlatScene;
  if (depth == DepthState::kUnsure) return kBokehFailedOnUnsureScene;
  return preparation;
}

StatusCode InternalRoad::Process(const PlanarImage* main, const PlanarImage* auxiliary,
                                 const PlanarImage* output, RenderState* state) {
  StatusCode status = kInvalidArgument;
  if (state && context_.Accepts(Road::kInternalDepth, main, output) && job_.Accepts(*main, auxiliary)) {
    state->level = std::max(state->level, 0);
    status = Run(*main, auxiliary, *output, *state);
  }
  return ProcessStatus(status, last_job_status_, depth_.state);
}

StatusCode InternalRoad::Run(const PlanarImage& main, const PlanarImage* auxiliary, const PlanarImage& output,
                             const RenderState& state) {
  // A call that ends here still counts as a call in its mode.
  if (const StatusCode status = Prepare(main, auxiliary, output); status != kOk) {
    previous_mode_ = state.mode;
    return status;
  }

  const FocusPoint focus = {state.focus_x, state.focus_y};
  const int64_t mode = ResetIfDue(state.mode);
  previous_mode_ = mode;
  if (mode == kBokehModeHoldDepth || mode == kBokehModeUpdateDepth) job_.Collect();
  if (mode == kBokehModeUpdateDepth && !job_.posted()) UpdateDepth(main, auxiliary, focus);
  Render(main, focus, last_job_status_ == kJobHoldsFrame ? 0 : std::min(state.level, kLevelCap), output);
  return kOk;
}

StatusCode InternalRoad::Prepare(const PlanarImage& main, const PlanarImage* auxiliary,
                                 const PlanarImage& output) {
  if (!auxiliary && !job_.has_stereo_engine()) return kBokehNoAuxiliaryFrame;
  if (!context_.Prepare(Road::kInternalDepth, main, output) || !job_.Prepare(main, auxiliary, stereo_) ||
      !renderer_.PrepareForFrames(SizeOf(main))) {
    return kOutOfMemory;
  }
  return kOk;
}

// Returns the mode to go on with. While a job has the stereo engine no new one is posted, and a later call
// does the reset.
int64_t InternalRoad::ResetIfDue(int64_t mode) {
  const bool resuming = previous_mode_ == kBokehModeHoldDepth && mode == kBokehModeUpdateDepth;
  if (!reset_requested_ && !resuming) return mode;
  if (job_.posted()) return kBokehModeHoldDepth;
  job_.ResetStereo();
  if (resuming) job_.DropNewDepth();
  reset_requested_ = false;
  return mode;
}

// The images of the depth's size are made here rather than by the job, since the scratch memory that they
// may grow is the caller's. Without memory for them the depth is lost as if the job had failed: the frame
// goes through, and the next job's depth tries again.
void InternalRoad::UpdateDepth(const PlanarImage& main, const PlanarImage* auxiliary, FocusPoint focus) {
  last_job_status_ = job_.status();
  if (const MeasuredDepth* fresh = job_.new_depth()) {
    const Size size = SizeOf(fresh->map);
    if (renderer_.PrepareForDepth(size) && AllocImages(context_.heap(), size, kGray, {&depth_.map})) {
      job_.TakeNewDepth(depth_);
    } else {
      job_.DropNewDepth();
      last_job_status_ = kOutOfMemory;
    }
  }
  if (auxiliary) job_.Post(main, *auxiliary, focus, stereo_);
}

void InternalRoad::Render(const PlanarImage& main, FocusPoint focus, int level, const PlanarImage& output) {
  if (level < 1 || !depth_.map || !focus.IsInside(SizeOf(main))) {
    if (depth_.map) renderer_.RememberSharpFrame();
    Bokeh_CopyImage(output, main);
    return;
  }
  const InPlane map = LumaOf(depth_.map);
  const float scale = static_cast<float>(main.width) / static_cast<float>(map.width);
  DepthSpread spread = SpreadAround(Bokeh_FocusMedianScaled(map, focus, scale), depth_.bounds);
  spread.near =
      static_cast<int>(std::clamp<int64_t>((int64_t{spread.near} * blur_.kernel_param) >> 5, 0, INT_MAX));
  if (spread.widest() == 0) {
    Bokeh_CopyImage(output, main);
    return;
  }
  renderer_.Render(main, map, spread, level, output);
}

}  // namespace zeltora::bokeh
