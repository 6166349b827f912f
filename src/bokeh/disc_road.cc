/*
 * Blurs a frame by the caller's depth map, or copies it when there is no map, no level, no focus
 * or no depth around the focus. Render allocates, finds the focus, measures the spread of depth,
 * halves the frame, makes the maps, blurs and writes the output, with later steps reading what
 * earlier ones left in the member images. The weight map, the radius map and the focus of a
 * blurred frame are kept as history for the next one.
 */
#include "bokeh/disc_road.h"

#include "base/numeric.h"
#include "bokeh/kernels/blend.h"
#include "bokeh/kernels/box_mean.h"

namespace zeltora::bokeh {
namespace {

// A scene with fewer levels of depth is stretched to this many.
constexpr int kLeastDepthRange = 60;

// Half of each side is rounded up, then down to an even number: 1083 gives 542, while 1082 gives
// 541 and then 540, one less than its half size.
Size WorkingSize(Size frame) {
  const auto side = [](int length) { return RoundDown(length - length / 2, 2); };
  return {side(frame.width), side(frame.height)};
}

// Widens the range evenly to both sides, then shifts it back into a byte.
DepthRange Widened(DepthRange range) {
  // A range of {10, 30} gets a margin of 20 and would start at -10, so a shift of 10 makes it {0,
  // 60}. At the other end, {240, 250} becomes {195, 255}. An odd length loses one level to the
  // division: 25 become 59.
  const int margin = (kLeastDepthRange - (range.high - range.low)) / 2;
  const int shift = std::max(margin - range.low, 0) - std::max(range.high + margin - 255, 0);
  return {range.low - margin + shift, range.high + margin + shift};
}

// Stretches a shallow map in place.
DepthSpread MeasureSpread(const Stripes& stripes, OutPlane depth, int focus) {
  DepthRange bounds = Bokeh_DepthPercentiles(depth, kOutliersPerMille);
  // The focus may lie among the outliers that the percentiles leave out, so the range is extended
  // to hold it.
  const DepthRange range = {std::min(bounds.low, focus), std::max(bounds.high, focus)};
  // A flat map has no slope to stretch. A map too small to measure is left alone too: {255, 0}
  // closes on the focus here, and SpreadAround then gives a widest of 0, which makes Render copy
  // the frame.
  if (range.high > range.low && range.high - range.low < kLeastDepthRange) {
    const ByteTable stretch = StretchTable(range, Widened(range), kLeastDepthRange);
    Bokeh_ApplyLut(stripes, depth, depth, stretch);
    // The focus has to follow its depths through the table, and the percentiles are taken anew
    // because the old ones describe the map before stretching.
    focus = stretch[focus];
    bounds = Bokeh_DepthPercentiles(depth, kOutliersPerMille);
  }
  return SpreadAround(focus, bounds);
}

}  // namespace

StatusCode DiscRoad::Render(const PlanarImage* main, const PlanarImage* depth, const PlanarImage* output,
                            RenderState* state) {
  if (!state || !context_.Accepts(Road::kWithDepth, main, output)) return kInvalidArgument;
  if (depth && !AcceptsDepth(*depth)) return kInvalidArgument;
  state->level = std::max(state->level, 0);
  if (const StatusCode status = Prepare(*main, depth, *output); status != kOk) return status;

  const auto pass_through = [&] {
    Bokeh_CopyImage(*output, *main);
    return kOk;
  };
  if (!depth || state->level < 1) return pass_through();
  const std::optional<Focus> focus =
      FindFocus(LumaOf(*depth), SizeOf(*main), {state->focus_x, state->focus_y});
  if (!focus) return pass_through();
  // May rewrite the caller's depth map, so it comes before MakeMaps, which reads the same plane on
  // the scale of this spread.
  const DepthSpread spread = MeasureSpread(context_.stripes(), LumaOf(*depth), focus->depth);
  if (spread.widest() == 0) return pass_through();

  Bokeh_MakeHalfImage(context_.stripes(), *main, half_);
  MakeMaps(*depth, SizeOf(*main), *focus, spread, state->level);
  if (const StatusCode status = BlurHalfImage(); status != kOk) return status;
  // The maps just used become the history, and the older buffers are free for the next frame.
  // WriteOutput can follow because all it takes from the swapped maps is the size of the radius
  // map, which both buffers share.
  Bokeh_SwapImages(maps_.weight, maps_.previous_weight);
  Bokeh_SwapImages(maps_.radius, maps_.previous_radius);
  previous_focus_ = focus;
  WriteOutput(*main, *output);
  return kOk;
}

// Once a copy is allocated, later maps must have its size, since the resize table is built for
// that size as well.
bool DiscRoad::AcceptsDepth(const PlanarImage& depth) const {
  return IsByteMap(depth) && (!depth_copy_ || SizeOf(depth) == SizeOf(depth_copy_));
}

// Each resource is looked at on every call, so a call completes what a failed one left undone.
StatusCode DiscRoad::Prepare(const PlanarImage& main, const PlanarImage* depth, const PlanarImage& output) {
  const HostHeap heap = context_.heap();
  const Size working = WorkingSize(SizeOf(main));
  if (!context_.Prepare(Road::kWithDepth, main, output) || !AllocateImages(SizeOf(main).Halved(), working)) {
    return kOutOfMemory;
  }
  // Calls without a map skip this, and the first one with a map catches up. The map may be wider
  // than the frame, so scratch memory is reserved for its width too.
  if (depth &&
      !(AllocImages(heap, SizeOf(*depth), kGray, {&depth_copy_}) && context_.ReserveScratch(depth->width) &&
        EnsureUpTable(heap, SizeOf(*depth), working, depth_to_working_))) {
    return kOutOfMemory;
  }
  if (disc_blur_) return kOk;
  return Bokeh_CreateDiscBlurContext(&disc_blur_, heap, working.width, settings_.kernel_mode,
                                     &settings_.disc_kernels);
}

bool DiscRoad::AllocateImages(Size half, Size working) {
  const HostHeap heap = context_.heap();
  if (!AllocImages(heap, half, kNv21, {&half_, &rendered_half_}) ||
      !AllocImages(heap, half, kGray, {&maps_.half_map}) ||
      !AllocImages(heap, working, kGray,
                   {&maps_.radius, &maps_.previous_radius, &maps_.filter_a, &maps_.filter_b, &maps_.sharpness,
                    &maps_.weight, &maps_.previous_weight})) {
    return false;
  }
  // Compares images allocated just above, so it cannot move ahead of them.
  if (!sizes_differ()) return true;
  return AllocImages(heap, half, kGray, {&maps_.half_staging}) &&
         AllocImages(heap, working, kNv21, {&working_sharp_, &working_blurred_}) &&
         EnsureResizeTables(heap, half, working, half_to_working_) &&
         EnsureResizeTables(heap, working, half, working_to_half_);
}

std::optional<Focus> DiscRoad::FindFocus(InPlane depth, Size frame, FocusPoint point) const {
  // A point in the frame wins over the rectangle. A negative edge means that there is no
  // rectangle, and Render then copies the frame.
  if (point.IsInside(frame)) return Focus{point, Bokeh_FocusMedian(depth, frame, point)};
  const FocusRect& rect = settings_.auto_focus_rect;
  if (std::min({rect.left, rect.top, rect.right, rect.bottom}) < 0) return std::nullopt;
  return Focus{FocusPoint{}, Bokeh_AutoFocusDepth(depth, frame, rect)};
}

void DiscRoad::MakeMaps(const PlanarImage& depth, Size frame, Focus focus, DepthSpread spread, int level) {
  const Stripes stripes = context_.stripes();
  Bokeh_BoxMean(stripes, LumaOf(depth), LumaOf(depth_copy_), 1);
  // Until the render pass, maps_.radius holds the depth at working size, which is how the depth
  // map reaches that pass.
  Bokeh_ResizePlaneUp(stripes, depth_copy_, maps_.radius, depth_to_working_);

  const ByteTable blur_table = Bokeh_BuildBlurTable(level, spread.widest(), settings_);
  RenderPassInput input = {LumaOf(half_), &half_to_working_.luma,
                           BuildDepthTables(blur_table, spread, settings_)};
  if (previous_focus_) input.steadiness = Steadiness(*previous_focus_, focus, frame, spread.widest());
  Bokeh_RenderPass(stripes, settings_, input, maps_);
}

StatusCode DiscRoad::BlurHalfImage() {
  const Stripes stripes = context_.stripes();
  if (settings_.kernel_mode == DiscKernelMode::kAlternative) {
    const StatusCode status = Bokeh_SelectDiscKernel(disc_blur_.get(), settings_.disc_kernel_index);
    if (status != kOk) return status;
  }
  const auto blur = [&](const PlanarImage& from, const PlanarImage& to) {
    return Bokeh_DiscBlur(disc_blur_.get(), stripes.pool, {LumaOf(from), ChromaOf(from)},
                          {LumaOf(to), ChromaOf(to)}, LumaOf(maps_.radius), LumaOf(maps_.weight));
  };
  if (!sizes_differ()) return blur(half_, rendered_half_);

  // The radius and weight maps have the working size, so the picture must have it too during the
  // blur.
  Bokeh_ResizeWorkImage(stripes, half_, working_sharp_, half_to_working_);
  if (const StatusCode status = blur(working_sharp_, working_blurred_); status != kOk) return status;
  Bokeh_ResizePlaneUp(stripes, working_blurred_, rendered_half_, working_to_half_.luma);
  Bokeh_ResizeChromaUp(stripes, working_blurred_, rendered_half_, working_to_half_.chroma);
  return kOk;
}

void DiscRoad::WriteOutput(const PlanarImage& main, const PlanarImage& output) {
  const Stripes stripes = context_.stripes();
  if (sizes_differ()) Bokeh_ResizePlaneUp(stripes, maps_.sharpness, maps_.half_map, working_to_half_.luma);
  const PlanarImage& sharpness = sizes_differ() ? maps_.half_map : maps_.sharpness;
  Bokeh_Composite(stripes, rendered_half_, half_, rendered_half_, sharpness);

  // Must precede the upscaling, which overwrites the luma of `main` when rendering in place.
  const InPlane sharp_luma = context_.KeepLuma(main, output);
  Bokeh_UpscaleToOutput(stripes, rendered_half_, output);
  Bokeh_CopyMaskedLuma(stripes, sharp_luma, LumaOf(sharpness), 255, LumaOf(output));
}

}  // namespace zeltora::bokeh
