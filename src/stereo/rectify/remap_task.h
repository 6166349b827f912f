// The work of one remap kernel: a strip of the destination's rows.
#pragma once

#include "stereo/rectify/remap_tables.h"
#include "stereo/rectify/strips.h"

namespace zeltora {

struct RemapTask {
  const PlanarImage* source = nullptr;
  const PlanarImage* destination = nullptr;
  const PlanarImage* second = nullptr;    // takes a copy of the luma; may be null
  const RemapTableSet* tables = nullptr;  // or else
  FloatMapPair maps;
  ImageSize size;  // what both the positions and the destinations cover
  Strip strip;
};

// Bilinear and pixel by pixel, from a gray, semi-planar or three-byte source, whose samples go into the
// destination's plane 0 in the source's own layout, whatever the destination's format; a destination whose
// rows are too short for them is left alone. Chroma goes only into a semi-planar destination. Positions near
// the source's edge give black.
void RemapFloat_PlainStrip(const RemapTask& task);

}  // namespace zeltora
