// Reverses a warp between two images of one size. Every pixel of the forward maps votes, with its own
// position, in the four pixels around where it points; each pixel then points at the mean of its votes.
// An identity thus comes back half a pixel up and to the left.
#pragma once

#include "stereo/rectify/remap_tables.h"

namespace zeltora {

// Fills the index and the weights. No side may be shorter than 4. False, with the tables as they were,
// without memory.
bool FloatMap_Invert(const FloatMapPair& forward, const RemapTableSet& tables);

struct MapInversion {
  FloatMapPair forward;
  const RemapTableSet* tables = nullptr;
};

// Runs each of the two that has its maps and its tables.
bool FloatMaps_Invert(const MapInversion& a, const MapInversion& b = {});

}  // namespace zeltora
