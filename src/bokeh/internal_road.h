// Rendering without a depth map from the caller. Each call collects the depth job if it has finished,
// posts the next, and renders with the newest depth, which is thus at least one call old.
#pragma once

#include "bokeh/depth_job.h"
#include "bokeh/gauss_renderer.h"

namespace zeltora::bokeh {

// The statuses by which a depth job can steer the road.
inline constexpr StatusCode kJobWantsRestart = 2;
inline constexpr StatusCode kJobHoldsFrame = 5;

// What Bokeh_Process returns, given how its checks and allocations went.
StatusCode ProcessStatus(StatusCode preparation, StatusCode last_job, DepthState depth);

class InternalRoad {
 public:
  InternalRoad(FrameContext& context, const BlurSettings& blur, const StereoSettings& stereo)
      : context_(context), blur_(blur), stereo_(stereo), renderer_(context, blur), job_(context.heap()) {}

  [[nodiscard]] bool Start() { return job_.Start(); }

  // As Bokeh_Process.
  StatusCode Process(const PlanarImage* main, const PlanarImage* auxiliary, const PlanarImage* output,
                     RenderState* state);

  void RequestReset() { reset_requested_ = true; }
  const PlanarImage& depth_map() const { return depth_.map; }

 private:
  StatusCode Run(const PlanarImage& main, const PlanarImage* auxiliary, const PlanarImage& output,
                 const RenderState& state);
  StatusCode Prepare(const PlanarImage& main, const PlanarImage* auxiliary, const PlanarImage& output);
  int64_t ResetIfDue(int64_t mode);
  void UpdateDepth(const PlanarImage& main, const PlanarImage* auxiliary, FocusPoint focus);
  void Render(const PlanarImage& main, FocusPoint focus, int level, const PlanarImage& output);

  FrameContext& context_;
  const BlurSettings& blur_;
  const StereoSettings& stereo_;
  GaussRenderer renderer_;
  MeasuredDepth depth_;
  StatusCode last_job_status_ = kOk;
  int64_t previous_mode_ = kBokehModeHoldDepth;
  bool reset_requested_ = false;
  DepthJob job_;
};

}  // namespace zeltora::bokeh
