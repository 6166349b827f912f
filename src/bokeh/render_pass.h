// Prepares the three maps that steer the disc blur, and steadies them from frame to frame.
#pragma once

#include <optional>

#include "bokeh/blur_tables.h"
#include "bokeh/depth_measures.h"
#include "bokeh/work_image.h"

namespace zeltora::bokeh {

// At the working size unless their names say otherwise.
struct BlurMaps {
  WorkImage radius;
  WorkImage weight;     // 1, and more for highlights behind the focus
  WorkImage sharpness;  // 255 where the frame stays sharp, 0 where it is all blur
  WorkImage previous_radius;
  WorkImage previous_weight;
  WorkImage filter_a;
  WorkImage filter_b;
  WorkImage half_map;
  WorkImage half_staging;  // only if the half size is not the working size
};

struct Focus {
  FocusPoint point;
  int depth = 0;  // before any stretch
};

// From 1 while the focus rests down to 0.2 when it jumps across the frame or in depth.
float Steadiness(Focus before, Focus now, Size frame, int spread);

struct RenderPassInput {
  InPlane half_luma;
  const ResizeTable* half_to_working = nullptr;
  DepthTables tables;
  std::optional<float> steadiness;  // none without previous maps
};

// On entry the radius map holds the depths.
void Bokeh_RenderPass(const Stripes& stripes, const BlurSettings& settings, const RenderPassInput& input,
                      const BlurMaps& maps);

}  // namespace zeltora::bokeh
