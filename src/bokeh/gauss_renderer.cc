/*
 * Blurs a frame by a level and mixes the blur in by distance from the focus in depth.
 * PrepareForFrames must come before PrepareForDepth, which reads the size of alpha_, and both
 * before Render. Render makes the alpha map, blurs at quarter size, mixes at half size, doubles
 * into the output and puts full-size luma back where the alpha is low.
 */
#include "bokeh/gauss_renderer.h"

#include <cmath>

#include "bokeh/blur_tables.h"
#include "bokeh/image_steps.h"
#include "bokeh/kernels/blend.h"
#include "bokeh/kernels/box_mean.h"

namespace zeltora::bokeh {
namespace {

// Up to this level the share of the blur grows; from there on, its width.
constexpr int kKernelLevelFloor = 25;
constexpr int kMaxSharpThreshold = 50;

}  // namespace

void LevelKernels::SetLevel(int new_level) {
  new_level = std::max(new_level, kKernelLevelFloor);
  // The level starts at 0, below the floor, so the first call builds the kernels; later ones
  // return here unless the level changed. Levels up to 25 share one pair. Level 100 gives a sigma
  // of 1.7 for luma and 1.1 for chroma, level 25 about 0.6 and 0.39.
  if (std::exchange(level, new_level) == new_level) return;
  const float sigma = std::pow(static_cast<float>(level) / 100, 0.75f);
  Bokeh_GaussianKernel(luma, sigma * 1.7f);
  Bokeh_GaussianKernel(chroma, sigma * 1.1f);
}

void Bokeh_BlurByLevel(const Stripes& stripes, const LevelKernels& kernels, const PlanarImage& quarter,
                       const PlanarImage& blurred_quarter, const PlanarImage& blurred_half) {
  Bokeh_GaussLuma9(stripes, LumaOf(quarter), LumaOf(blurred_quarter), kernels.luma);
  Bokeh_GaussChroma5(stripes, ChromaOf(quarter), ChromaOf(blurred_quarter), kernels.chroma);
  Bokeh_UpscaleToOutput(stripes, blurred_quarter, blurred_half);
}

bool GaussRenderer::PrepareForFrames(Size frame) {
  const HostHeap heap = context_.heap();
  const Size half = frame.Halved();
  return AllocImages(heap, half, kGray, {&alpha_}) &&
         AllocImages(heap, half, kNv21, {&half_, &blurred_half_}) &&
         AllocImages(heap, half.Halved(), kNv21, {&quarter_, &blurred_quarter_});
}

bool GaussRenderer::PrepareForDepth(Size depth) {
  const HostHeap heap = context_.heap();
  return AllocImages(heap, depth, kGray, {&blur_map_, &softened_map_, &smoothed_, &previous_smoothed_}) &&
         context_.ReserveScratch(depth.width) && EnsureUpTable(heap, depth, SizeOf(alpha_), depth_to_half_);
}

void GaussRenderer::Render(const PlanarImage& main, InPlane depth, DepthSpread spread, int level,
                           const PlanarImage& output) {
  const Stripes stripes = context_.stripes();
  MakeAlpha(depth, spread, level);
  kernels_.SetLevel(level);
  Bokeh_MakeHalfAndQuarter(stripes, main, half_, quarter_);
  Bokeh_BlurByLevel(stripes, kernels_, quarter_, blurred_quarter_, blurred_half_);
  // The alpha is the share of the blur, so the sharp half image goes in first, and the mix
  // replaces it.
  Bokeh_Composite(stripes, half_, blurred_half_, half_, alpha_);

  // Taken before the upscaling, which overwrites this luma when rendering in place.
  const InPlane sharp_luma = context_.KeepLuma(main, output);
  Bokeh_UpscaleToOutput(stripes, half_, output);
  // The threshold rises with the level: 40 gives 5 and 100 gives 12.
  const auto threshold = static_cast<uint8_t>(std::min(level / 8, kMaxSharpThreshold));
  Bokeh_CopyMaskedLumaBelow(stripes, sharp_luma, LumaOf(alpha_), threshold, LumaOf(output));
}

void GaussRenderer::RememberSharpFrame() {
  FillPlane(LumaOf(previous_smoothed_), 0);
  has_history_ = true;
}

void GaussRenderer::MakeAlpha(InPlane depth, DepthSpread spread, int level) {
  const Stripes stripes = context_.stripes();
  Bokeh_BlurMap(stripes, depth, LumaOf(blur_map_), spread, settings_);
  // blur_map_ serves twice: its first content is softened into softened_map_, and then it takes
  // the result of the level's table.
  Bokeh_BoxMean(stripes, LumaOf(blur_map_), LumaOf(softened_map_), 1);
  Bokeh_ApplyLut(stripes, LumaOf(softened_map_), LumaOf(blur_map_),
                 Bokeh_BuildLevelBlurTable(level, kKernelLevelFloor, spread.widest(), settings_));
  Bokeh_BoxMean(stripes, LumaOf(blur_map_), LumaOf(smoothed_), settings_.blur_level);
  if (has_history_)
    Bokeh_TemporalBlend(stripes, LumaOf(smoothed_), LumaOf(previous_smoothed_), settings_.smoothing);
  // Has to come before the swap, after which smoothed_ is the older map and this frame's map is
  // the history for the next.
  Bokeh_ResizePlaneUp(stripes, smoothed_, alpha_, depth_to_half_);
  Bokeh_SwapImages(smoothed_, previous_smoothed_);
  has_history_ = true;
}

}  // namespace zeltora::bokeh
