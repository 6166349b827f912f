// What a depth map says about a scene: the depth in focus, and the range of depths there are.
#pragma once

#include "base/records.h"
#include "bokeh/kernels/lookup.h"
#include "bokeh/kernels/resize.h"

namespace zeltora::bokeh {

// In pixels of the main frame.
struct FocusPoint {
  int x = -1;
  int y = -1;

  bool IsInside(Size frame) const { return x >= 0 && y >= 0 && x < frame.width && y < frame.height; }
};

struct DepthRange {
  int low = 0;
  int high = 0;
};

// How far the scene extends in depth from the focus.
struct DepthSpread {
  int focus = 0;
  int near = 0;
  int far = 0;

  int widest() const { return std::max(near, far); }
};

// A focus outside the range counts as being at its end.
inline DepthSpread SpreadAround(int focus, DepthRange range) {
  focus = std::min(std::max(focus, range.low), range.high);
  return {focus, focus - range.low, range.high - focus};
}

// The share of samples, in thousandths, that both roads disregard at each end of the range.
inline constexpr int kOutliersPerMille = 5;

// The median of up to 5 x 5 depths around the point.
uint8_t Bokeh_FocusMedian(InPlane depth, Size frame, FocusPoint point);

// The same with `scale` frame pixels to a depth pixel in both axes.
uint8_t Bokeh_FocusMedianScaled(InPlane depth, FocusPoint point, float scale);

// The nearest depth in the rectangle; 255 if that is inside out.
uint8_t Bokeh_AutoFocusDepth(InPlane depth, Size frame, const FocusRect& rect);

// From every second row and column. A map too small for that gives {255, 0}.
DepthRange Bokeh_DepthPercentiles(InPlane depth, int per_mille);

// Takes depths up to from.low to to.low and depths from from.high to to.high. In between, they rise from
// to.low at a slope of `rise` over the length of `from`.
ByteTable StretchTable(DepthRange from, DepthRange to, int rise);

}  // namespace zeltora::bokeh
