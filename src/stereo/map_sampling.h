// Samples a frame at the positions that two coordinate maps give for every output pixel.
#pragma once

#include <cstdint>

#include "base/plane.h"
#include "zeltora/zeltora.h"

namespace zeltora {

// Both of the output's size.
struct CoordinateMaps {
  Plane<float> x;
  Plane<float> y;
};

// Writes the brightness to `gray` and, unless it is null, the colour to plane 0 of `destination`: Y, Cb, Cr
// from NV12, NV21 and YV12, the bytes as they are from BGR24 and RGB24, and one byte a pixel from GRAY. Only
// GRAY is interpolated. Positions are kept three pixels off the right and bottom edges; a source too small
// for that gives zeros, and one of another format nothing.
void Image_RemapWithMaps(const PlanarImage& source, const PlanarImage* destination, Plane<uint8_t> gray,
                         const CoordinateMaps& maps);

}  // namespace zeltora
