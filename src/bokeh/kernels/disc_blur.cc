/*
 * Manages the kernels and accumulator memory of the disc blur and runs it on luma, then on chroma.
 * The pointer `current` decides whether a blur can run: building the default kernel sets it, while
 * loading alternatives clears it until one is selected. The pixel work itself is left to
 * Bokeh_DiscBlurRows, called for one stripe at a time.
 */
#include "bokeh/kernels/disc_blur.h"

#include "bokeh/kernels/disc_rows.h"

namespace zeltora::bokeh {
namespace {

// Both planes use the same accumulator slices, so two blurs with one context must not overlap. The
// smallest stripe is 40 rows for luma and 20 for chroma, twice the border of each.
void BlurPlane(const DiscBlurContext& context, WorkerPool* pool, const DiscPlaneJob& job) {
  const Stripes stripes = {pool, kMaxStripes, context.accumulators.data(),
                           context.accumulators.size() / kMaxStripes};
  ForEachStripe(stripes, {.min_rows = 2 * kDiscBorder / job.channels}, job.source.height,
                [&](Stripe stripe) { Bokeh_DiscBlurRows(job, stripe); });
}

}  // namespace

StatusCode Bokeh_CreateDiscBlurContext(HostPtr<DiscBlurContext>* context, HostHeap heap, int width,
                                       DiscKernelMode mode, const DiscKernelSets* sets) {
  const bool alternative = mode == DiscKernelMode::kAlternative;
  if (!context || (alternative && !sets)) return kInvalidArgument;
  HostPtr<DiscBlurContext> made = MakeOnHost<DiscBlurContext>(heap, DiscBlurContext{heap});
  if (!made || !made->accumulators.Allocate(kMaxStripes * DiscBytesPerStripe(width), heap))
    return kOutOfMemory;
  const StatusCode status =
      alternative ? Bokeh_LoadDiscKernelSets(*made, *sets) : Bokeh_BuildDefaultDiscKernel(*made);
  // Handed over only on success, so after a failure the caller's pointer still holds what it held
  // before.
  if (status == kOk) *context = std::move(made);
  return status;
}

void Bokeh_FreeDiscBlurContext(HostPtr<DiscBlurContext>* context) {
  if (context) context->reset();
}

StatusCode Bokeh_BuildDefaultDiscKernel(DiscBlurContext& context) {
  const StatusCode status = context.built_in.Load(context.heap, BuiltInDiscKernel());
  // This points into the context itself, so a context must not be copied or moved to another
  // address while in use.
  context.current = status == kOk ? &context.built_in : nullptr;
  return status;
}

StatusCode Bokeh_LoadDiscKernelSets(DiscBlurContext& context, const DiscKernelSets& sets) {
  // Loading overwrites the kernels in place, so the old selection is dropped first. If a later set
  // fails, has_alternatives stays false and none of the sets can be selected, even those that
  // loaded.
  context.current = nullptr;
  context.has_alternatives = false;
  for (int i = 0; i < kDiscKernelSets; ++i) {
    if (const StatusCode status = context.alternatives[i].Load(context.heap, sets[i]); status != kOk)
      return status;
  }
  context.has_alternatives = true;
  return kOk;
}

// A bad index leaves the earlier selection in force.
StatusCode Bokeh_SelectDiscKernel(DiscBlurContext* context, int index) {
  if (!context || !context->has_alternatives || index < 0 || index >= kDiscKernelSets)
    return kInvalidArgument;
  context->current = &context->alternatives[index];
  return kOk;
}

StatusCode Bokeh_DiscBlur(DiscBlurContext* context, WorkerPool* pool, TwoPlanes<const uint8_t> source,
                          TwoPlanes<uint8_t> destination, InPlane radii, InPlane weights) {
  if (!context || !context->current) return kInvalidArgument;
  const int bands = pool ? kMaxStripes : 1;
  BlurPlane(*context, pool, {context->current, 1, source.luma, destination.luma, radii, weights, bands});
  BlurPlane(*context, pool, {context->current, 2, source.chroma, destination.chroma, radii, weights, bands});
  return kOk;
}

}  // namespace zeltora::bokeh
