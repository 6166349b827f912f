// The record behind a BokehEngine handle.
#pragma once

#include "bokeh/disc_road.h"
#include "bokeh/frame_context.h"
#include "bokeh/internal_road.h"
#include "bokeh/settings.h"

namespace zeltora {

// Joins the two roads with the settings and the context they share. The roads are built from
// references to the members above them, so those must stay declared first.
struct BokehEngine {
  explicit BokehEngine(HostHeap heap) : context(heap) {}

  bokeh::BlurSettings blur;
  bokeh::StereoSettings stereo;
  bokeh::FrameContext context;
  bokeh::DiscRoad disc_road{context, blur};
  bokeh::InternalRoad internal_road{context, blur, stereo};
};

}  // namespace zeltora
