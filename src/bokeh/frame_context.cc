/*
 * Checks frames and holds the threads, scratch memory and in-place copy that the renderers draw
 * on. Start comes first; for a frame, Accepts is asked before Prepare, and KeepLuma relies on the
 * copy that Prepare allocated.
 */
#include "bokeh/frame_context.h"

namespace zeltora::bokeh {
namespace {

constexpr int kSmallestSide = 8;  // leaves the quarter-size image one chroma pair
constexpr int kStripeThreads = 3;
constexpr size_t kFirstScratchBytes = 65536;

bool IsInPlace(const PlanarImage& main, const PlanarImage& output) {
  return main.plane[0] == output.plane[0];
}

}  // namespace

bool IsByteMap(const PlanarImage& image) {
  return (IsFrameFormat(image.format) || image.format == kGray) &&
         Image_IsComplete(Image_FromPlane(LumaOf(image)));
}

bool FrameContext::Start() {
  SetThreadCount(kMaxStripes);
  return pool_ && scratch_.Allocate(kFirstScratchBytes, heap_);
}

void FrameContext::SetThreadCount(int count) {
  thread_count_ = count;
  // One thread needs no pool. Another count keeps an existing pool and changes just the number
  // given out by stripes(); it must not exceed kMaxStripes, for which the scratch memory is sized.
  if (count == 1) {
    pool_.reset();
  } else if (!pool_) {
    pool_.reset(WorkerPool_Create(nullptr, kStripeThreads));
  }
}

bool FrameContext::Accepts(Road road, const PlanarImage* main, const PlanarImage* output) const {
  if (!main || !output || !IsFrameFormat(main->format) || !Image_SameShape(*main, *output)) return false;
  if (std::min(main->width, main->height) < kSmallestSide) return false;
  if (!Image_IsComplete(*main) || !Image_IsComplete(*output)) return false;
  return road_ == Road::kUndecided || (road_ == road && frame_size_ == SizeOf(*main));
}

bool FrameContext::Prepare(Road road, const PlanarImage& main, const PlanarImage& output) {
  // Set ahead of the allocations, so a call that fails for lack of memory has fixed the road and
  // the size too.
  road_ = road;
  frame_size_ = SizeOf(main);
  if (IsInPlace(main, output) && !AllocImages(heap_, frame_size_, kGray, {&in_place_copy_})) return false;
  return ReserveScratch(main.width);
}

bool FrameContext::ReserveScratch(int width) {
  // Only grows, as frames and depth maps of different widths share this memory.
  scratch_per_stripe_ = std::max(scratch_per_stripe_, ScratchBytesPerStripe(width));
  return scratch_.Reserve(kMaxStripes * scratch_per_stripe_, heap_);
}

InPlane FrameContext::KeepLuma(const PlanarImage& main, const PlanarImage& output) {
  if (!IsInPlace(main, output)) return LumaOf(main);
  Bokeh_CopyImage(in_place_copy_, main);
  return LumaOf(in_place_copy_);
}

}  // namespace zeltora::bokeh
