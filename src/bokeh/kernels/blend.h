// Kernels that mix two pictures pixel by pixel.
#pragma once

#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

// `current` keeps the share `factor` (0 to 1, in steps of 1 / 128) and takes the rest from `previous`.
void Bokeh_TemporalBlend(const Stripes& stripes, OutPlane current, InPlane previous, float factor);

// An alpha of 0 selects `a` and 255 selects `b`. The sum is divided by 256, so bright values lose one
// level. The output may be `a`.
void Bokeh_CompositeLuma(const Stripes& stripes, InPlane a, InPlane b, OutPlane output, InPlane alpha);

// The same for chroma pairs, by the even rows and columns of a luma-sized `alpha`.
void Bokeh_CompositeChroma(const Stripes& stripes, InPlane a, InPlane b, OutPlane output, InPlane alpha);

// Copies each complete block of 2 x 2 pixels whose value in the half-size mask is at least `threshold`.
void Bokeh_CopyMaskedLuma(const Stripes& stripes, InPlane source, InPlane mask, uint8_t threshold,
                          OutPlane destination);

// The same where the mask is at most max(threshold, 1).
void Bokeh_CopyMaskedLumaBelow(const Stripes& stripes, InPlane source, InPlane mask, uint8_t threshold,
                               OutPlane destination);

}  // namespace zeltora::bokeh
