// Kernels that map each byte of a plane through a table.
#pragma once

#include <array>

#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

using ByteTable = std::array<uint8_t, 256>;

// May be in place.
void Bokeh_ApplyLut(const Stripes& stripes, InPlane source, OutPlane destination, const ByteTable& table,
                    Split split = kCappedSplit);

// How strongly each pixel spreads its light: 1, rising to 20 over the ten brightest levels of luma.
void Bokeh_HighlightWeights(const Stripes& stripes, InPlane luma, OutPlane weights);

// What a depth means for one frame.
struct DepthTables {
  ByteTable radius;
  ByteTable sharpness;
  uint8_t focus = 0;  // there and nearer, highlights get no extra weight
};

// Turns a map of depths into one of radii, writes the sharpness map, and resets the weights of the near side.
void Bokeh_Sharpness(const Stripes& stripes, const DepthTables& tables, OutPlane depths_to_radii,
                     OutPlane sharpness, OutPlane weights);

}  // namespace zeltora::bokeh
