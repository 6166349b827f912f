// The rounded mean of the square around each pixel, at a cost that does not depend on its size.
#pragma once

#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

// Up to here a window's sum fits a signed 16-bit lane.
inline constexpr int kMaxBoxRadius = 5;

// The square has a side of 2 * radius + 1, and the plane's edges repeat. Not in place.
void Bokeh_BoxMean(const Stripes& stripes, InPlane source, OutPlane destination, int radius);

}  // namespace zeltora::bokeh
