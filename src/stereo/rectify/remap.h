// Resamples an image at the positions that a table set or a pair of float maps gives.
//
// Luma is interpolated or averaged as the mode says. Chroma is not: each 2 x 2 block of the output copies
// the sample at the position of its last pixel. A pair of formats that is not listed writes nothing.
//
//   from          to
//   any           GRAY (from plane 0)
//   NV12, NV21    the same format, YUV24, BGR24
//   YV12          YUV24; through float maps also YV12
//   GRAY          YUV24
//
// The positions must lie within the source's margins, as the builders leave them.
#pragma once

#include "stereo/rectify/remap_tables.h"

namespace zeltora {

// All three return false for want of a destination. Tables serve kBilinear and kBox only.
bool RemapStrips(const PlanarImage& source, const RemapTableSet& tables, const PlanarImage* destination,
                 RemapMode mode);

// Also writes the luma into the gray `second`; either destination may be null. `destination` is not BGR24,
// and GRAY only with kBox.
bool RemapStripsColour(const PlanarImage& source, const RemapTableSet& tables, const PlanarImage* destination,
                       const PlanarImage* second, RemapMode mode);

// Any mode but kBilinear and kBox is kPlain.
bool RemapFloatStrips(const PlanarImage& source, const FloatMapPair& maps, const PlanarImage* destination,
                      RemapMode mode);

}  // namespace zeltora
