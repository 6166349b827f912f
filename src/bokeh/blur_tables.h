// How much blur each depth gets. Every rule here depends on one byte, so it is worked out once a frame.
#pragma once

#include "bokeh/depth_measures.h"
#include "bokeh/kernels/lookup.h"
#include "bokeh/settings.h"

namespace zeltora::bokeh {

// Disc radius by offset from the focus: 0 over the sharp band, then rising to a radius set by the level.
ByteTable Bokeh_BuildBlurTable(int level, int spread, const BlurSettings& settings);

// Radius and sharpness by depth.
DepthTables BuildDepthTables(const ByteTable& blur_table, DepthSpread spread, const BlurSettings& settings);

// The share of the Gaussian blur by offset from the focus. It rises to 255 for levels from `level_cap` on.
ByteTable Bokeh_BuildLevelBlurTable(int level, int level_cap, int spread, const BlurSettings& settings);

// Each depth's offset from the focus, the far side stretched where it is shorter than the near side. With a
// pool and a count of 2 or more it always runs in kMaxStripes stripes.
void Bokeh_BlurMap(const Stripes& stripes, InPlane depth, OutPlane offsets, DepthSpread spread,
                   const BlurSettings& settings);

}  // namespace zeltora::bokeh
