// The ways from a cropped source to a network's input, one for each format and mode.
//
// YUV is resized and turned while it still has a byte and a half to a pixel, and converted last, once for
// each network pixel; only the resampler needs BGR first. The roads of the other formats just resize.
#pragma once

#include <cstdint>

#include "runner/input/prepare_input.h"

namespace zeltora::input_prep {

struct Trip {
  HostHeap heap;
  PlanarImage source;       // cropped, and of the road's format
  PlanarImage destination;  // dense
  int32_t degrees = 0;      // for the YUV roads
};

using Road = StatusCode (*)(const Trip&);

StatusCode InputPrep_NV21Bilinear(const Trip& trip);
StatusCode InputPrep_NV12Bilinear(const Trip& trip);
StatusCode InputPrep_NV21Area(const Trip& trip);
StatusCode InputPrep_NV12Area(const Trip& trip);
StatusCode InputPrep_NV21Resize(const Trip& trip);
StatusCode InputPrep_NV12Resize(const Trip& trip);
StatusCode InputPrep_BGRBilinear(const Trip& trip);
StatusCode InputPrep_BGRArea(const Trip& trip);
StatusCode InputPrep_BGRResize(const Trip& trip);
StatusCode InputPrep_Gray(const Trip& trip);

// A dense NV12, NV21, BGR24 or GRAY image in `pixels`.
PlanarImage DenseImage(PixelFormat format, int32_t width, int32_t height, uint8_t* pixels);

// The record of the same dense pixels before they were turned.
PlanarImage Unturned(const PlanarImage& image, int32_t degrees);

}  // namespace zeltora::input_prep
