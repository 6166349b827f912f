// The minimum of the square around each pixel, cut off at the plane's edges. Not in place.
#pragma once

#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

void Bokeh_MinFilter3(const Stripes& stripes, InPlane source, OutPlane destination);
void Bokeh_MinFilter5(const Stripes& stripes, InPlane source, OutPlane destination);
void Bokeh_MinFilter7(const Stripes& stripes, InPlane source, OutPlane destination);

// Size code 1 is 3 x 3, 2 is 5 x 5 and anything above 7 x 7. Below 1 nothing is written.
void Bokeh_MinFilter(const Stripes& stripes, InPlane source, OutPlane destination, int size_code);

// The minimum of 5 or 7 neighbours along one row.
void Bokeh_MinRow5(uint8_t* out, const uint8_t* in, int count);
void Bokeh_MinRow7(uint8_t* out, const uint8_t* in, int count);

}  // namespace zeltora::bokeh
