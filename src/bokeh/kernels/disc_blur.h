// Blurs by scattering: every pixel spreads over a disc of its own radius, so a highlight becomes a bright
// disc and sharp pixels stay sharp. An output pixel is the weighted mean of all that lands on it; small
// discs and highlights weigh more. What falls outside the picture is dropped.
#pragma once

#include <array>

#include "base/buffer.h"
#include "bokeh/kernels/disc_kernel.h"
#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

enum class DiscKernelMode {
  kBuiltIn,
  kAlternative,  // the caller brings kDiscKernelSets kernels, and selects one before blurring
};

inline constexpr int kDiscKernelSets = 4;
using DiscKernelSets = std::array<DiscKernelTables, kDiscKernelSets>;

struct DiscBlurContext {
  HostHeap heap;
  DiscKernel built_in;
  std::array<DiscKernel, kDiscKernelSets> alternatives;
  bool has_alternatives = false;
  const DiscKernel* current = nullptr;
  HostBuffer<uint8_t> accumulators;  // a slice for each stripe
};

// For pictures of up to `width` pixels a row. `sets` is read in kAlternative mode only.
StatusCode Bokeh_CreateDiscBlurContext(HostPtr<DiscBlurContext>* context, HostHeap heap, int width,
                                       DiscKernelMode mode, const DiscKernelSets* sets);
void Bokeh_FreeDiscBlurContext(HostPtr<DiscBlurContext>* context);

StatusCode Bokeh_BuildDefaultDiscKernel(DiscBlurContext& context);
StatusCode Bokeh_LoadDiscKernelSets(DiscBlurContext& context, const DiscKernelSets& sets);
StatusCode Bokeh_SelectDiscKernel(DiscBlurContext* context, int index);

// Luma, and chroma pairs at half its width and height.
template <class T>
struct TwoPlanes {
  Plane<T> luma;
  Plane<T> chroma;
};

// Both maps have the size of the luma; radii count as kMaxDiscRadius at most. Chroma takes half the radius
// and the weight of its top-left luma pixel. Not in place. kInvalidArgument without a context or a kernel.
StatusCode Bokeh_DiscBlur(DiscBlurContext* context, WorkerPool* pool, TwoPlanes<const uint8_t> source,
                          TwoPlanes<uint8_t> destination, InPlane radii, InPlane weights);

}  // namespace zeltora::bokeh
