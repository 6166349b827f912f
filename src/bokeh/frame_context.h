// What both roads need around a rendering: the checks of the caller's frames, threads and scratch memory,
// and a copy of the luma for rendering in place.
#pragma once

#include "bokeh/bokeh.h"
#include "bokeh/work_image.h"

namespace zeltora::bokeh {

enum class Road { kUndecided, kWithDepth, kInternalDepth };

// Whether the first plane can be read as an 8-bit map.
bool IsByteMap(const PlanarImage& image);

class FrameContext {
 public:
  explicit FrameContext(HostHeap heap) : heap_(heap) {}

  // False for lack of memory or threads.
  [[nodiscard]] bool Start();

  // Without a pool, which may fail to start, the kernels run inline.
  void SetThreadCount(int count);

  // Whether the frames can be rendered, and are of the road and size of the first ones.
  bool Accepts(Road road, const PlanarImage* main, const PlanarImage* output) const;

  // Fixes the road and the size, and allocates what is missing for these frames. False for lack of memory.
  [[nodiscard]] bool Prepare(Road road, const PlanarImage& main, const PlanarImage& output);

  // Makes the scratch memory suffice for planes of this width. False for lack of memory.
  [[nodiscard]] bool ReserveScratch(int width);

  // The luma of `main`, in a place where writing the output leaves it intact.
  InPlane KeepLuma(const PlanarImage& main, const PlanarImage& output);

  HostHeap heap() const { return heap_; }
  Stripes stripes() const { return {pool_.get(), thread_count_, scratch_.data(), scratch_per_stripe_}; }

 private:
  HostHeap heap_;
  WorkerPoolPtr pool_;
  int thread_count_ = 1;
  HostBuffer<uint8_t> scratch_;
  size_t scratch_per_stripe_ = 0;
  Road road_ = Road::kUndecided;
  Size frame_size_;
  WorkImage in_place_copy_;
};

}  // namespace zeltora::bokeh
