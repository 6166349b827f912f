// Doubling in both axes. A destination may have one more column or row, which then repeats its neighbour.
#pragma once

#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

// Bilinear with pixel centres aligned: neighbours mix 3 : 1.
void Bokeh_UpsamplePlane2x(const Stripes& stripes, InPlane source, OutPlane destination);

// Interleaved pairs, with corners aligned: even positions are copies and odd ones rounded means.
void Bokeh_UpsamplePairs2x(const Stripes& stripes, InPlane source, OutPlane destination);

// The same values, each channel in a plane of its own.
void Bokeh_UpsamplePairsToPlanes2x(const Stripes& stripes, InPlane source, OutPlane first, OutPlane second);

}  // namespace zeltora::bokeh
