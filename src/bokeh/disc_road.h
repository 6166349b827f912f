// Rendering with the caller's depth map. The frame is halved, blurred with discs, mixed with its sharp self
// and doubled again; then the full-size luma goes back wherever the frame is in focus.
//
// The blur runs at the working size, which is the half size made even. Where the two differ the picture is
// resized on its way there and back.
#pragma once

#include <optional>

#include "bokeh/frame_context.h"
#include "bokeh/image_steps.h"
#include "bokeh/render_pass.h"

namespace zeltora::bokeh {

class DiscRoad {
 public:
  DiscRoad(FrameContext& context, const BlurSettings& settings) : context_(context), settings_(settings) {}

  // As Bokeh_RenderWithDepth.
  StatusCode Render(const PlanarImage* main, const PlanarImage* depth, const PlanarImage* output,
                    RenderState* state);

 private:
  bool AcceptsDepth(const PlanarImage& depth) const;
  StatusCode Prepare(const PlanarImage& main, const PlanarImage* depth, const PlanarImage& output);
  bool AllocateImages(Size half, Size working);
  std::optional<Focus> FindFocus(InPlane depth, Size frame, FocusPoint point) const;
  void MakeMaps(const PlanarImage& depth, Size frame, Focus focus, DepthSpread spread, int level);
  StatusCode BlurHalfImage();
  void WriteOutput(const PlanarImage& main, const PlanarImage& output);

  bool sizes_differ() const { return SizeOf(half_) != SizeOf(maps_.radius); }

  FrameContext& context_;
  const BlurSettings& settings_;

  WorkImage depth_copy_;
  WorkImage half_;
  WorkImage rendered_half_;
  WorkImage working_sharp_;  // these two only if the sizes differ
  WorkImage working_blurred_;
  BlurMaps maps_;
  ResizeTable depth_to_working_;
  ImageResizeTables half_to_working_;
  ImageResizeTables working_to_half_;
  HostPtr<DiscBlurContext> disc_blur_;
  std::optional<Focus> previous_focus_;  // of the last frame that was not just copied
};

}  // namespace zeltora::bokeh
