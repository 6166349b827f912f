// The disc blur of one plane.
//
// A disc is drawn as vertical runs: a pixel's contribution is added at a run's top and subtracted below its
// end, and one running sum down each column completes them all. Neighbours of equal radius are drawn
// together, a vector at a time. An output row is final once the source rows within a border's height have
// been scattered, so the accumulator is a ring of twice that many rows, which stays in the cache.
//
// Each byte of a chroma pair is treated as a sample of its own, with the radius and weight of its pair.
#pragma once

#include "bokeh/kernels/disc_kernel.h"
#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

struct DiscPlaneJob {
  const DiscKernel* kernel = nullptr;
  int channels = 1;  // 2 for chroma, which also takes every second row and column of the maps
  InPlane source;
  OutPlane destination;
  InPlane radii;
  InPlane weights;
  // In each of so many bands, whole groups of eight bytes are divided by way of the reciprocal estimate,
  // which may come out one level low, and the rest exactly.
  int column_bands = 1;
};

size_t DiscBytesPerStripe(int width);

// Also scatters the rows around the stripe, as far as their discs reach into it.
void Bokeh_DiscBlurRows(const DiscPlaneJob& job, Stripe stripe);

}  // namespace zeltora::bokeh
