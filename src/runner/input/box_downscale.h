// Shrinking by the truncated mean of whole source pixels. Along an axis that shrinks by q, the box of
// destination pixel k begins at trunc(q * k) + 1, so the first row and column are never read, and the last
// box ends at the edge. The tables come from the default platform heap; without them the status is
// kOutOfMemory.
#pragma once

#include "runner/input/prepare_input.h"

namespace zeltora::input_prep {

// Both records say NV21, whatever the order of their pairs. The destination has an even size, smaller than
// the source's in both directions, and pitch 0 serves both its planes. Else kKernelRefused.
StatusCode InputPrep_DownscaleYUV420Area(const PlanarImage* source, const PlanarImage* destination);

// Both records are BGR24. kKernelRefused for a destination wider than the source. An empty box gives black.
StatusCode InputPrep_DownscaleBGRArea(const PlanarImage& source, const PlanarImage& destination);

}  // namespace zeltora::input_prep
