// Halving in both axes by rounded means of 2 x 2 samples. The destination's size decides what is read.
#pragma once

#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

void Bokeh_DownsamplePlane2x(const Stripes& stripes, InPlane source, OutPlane destination);

// The same for each channel of interleaved pairs.
void Bokeh_DownsamplePairs2x(const Stripes& stripes, InPlane source, OutPlane destination);

// Halves two planes into the two channels of `pairs`.
void Bokeh_DownsamplePlanesToPairs2x(const Stripes& stripes, InPlane first, InPlane second, OutPlane pairs);

// The same without averaging: takes the samples of even rows and columns.
void Bokeh_SamplePlanesToPairs2x(InPlane first, InPlane second, OutPlane pairs);

}  // namespace zeltora::bokeh
