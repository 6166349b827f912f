// The picture of the internal-depth road: a Gaussian blur of the quarter-size frame, mixed into the sharp
// frame by each pixel's distance in depth from the focus.
#pragma once

#include "bokeh/depth_measures.h"
#include "bokeh/frame_context.h"
#include "bokeh/kernels/gauss.h"
#include "bokeh/settings.h"

namespace zeltora::bokeh {

// The two Gaussians of a level.
struct LevelKernels {
  void SetLevel(int new_level);

  int level = 0;
  LumaTaps luma{};
  ChromaTaps chroma{};
};

// Smooths `quarter` into `blurred_quarter` and doubles that into `blurred_half`.
void Bokeh_BlurByLevel(const Stripes& stripes, const LevelKernels& kernels, const PlanarImage& quarter,
                       const PlanarImage& blurred_quarter, const PlanarImage& blurred_half);

class GaussRenderer {
 public:
  GaussRenderer(FrameContext& context, const BlurSettings& settings)
      : context_(context), settings_(settings) {}

  // Each allocates what is missing for its size. False for lack of memory.
  [[nodiscard]] bool PrepareForFrames(Size frame);
  [[nodiscard]] bool PrepareForDepth(Size depth);

  // `level` is 1 to 100, and the spread is not 0.
  void Render(const PlanarImage& main, InPlane depth, DepthSpread spread, int level,
              const PlanarImage& output);

  // After a frame that was copied: the blur fades in from nothing.
  void RememberSharpFrame();

 private:
  void MakeAlpha(InPlane depth, DepthSpread spread, int level);

  FrameContext& context_;
  const BlurSettings& settings_;
  LevelKernels kernels_;

  // At the depth map's size.
  WorkImage blur_map_;
  WorkImage softened_map_;
  WorkImage smoothed_;
  WorkImage previous_smoothed_;
  bool has_history_ = false;
  ResizeTable depth_to_half_;

  WorkImage alpha_;  // the share of the blur, at half size
  WorkImage half_;
  WorkImage blurred_half_;
  WorkImage quarter_;
  WorkImage blurred_quarter_;
};

}  // namespace zeltora::bokeh
