// Resampling by area, for any size and any number of channels.
//
// When the image shrinks in both directions, a destination pixel is the mean of the source pixels that it
// covers, each weighted by the part that is covered. Otherwise two taps are mixed on each axis, by how much
// of the destination pixel lies over either.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "runner/input/prepare_input.h"

namespace zeltora::input_prep {

// Widths count bytes. kKernelRefused for an empty image; kOutOfMemory when the process heap has no scratch.
StatusCode Resizer_Resize(Plane<const uint8_t> source, Plane<uint8_t> destination, int channels);

}  // namespace zeltora::input_prep
