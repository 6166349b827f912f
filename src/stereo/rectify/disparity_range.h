// The span of disparities that the depth measurement has to search, judged from the matched points.
#pragma once

#include <cstdint>
#include <span>

#include "stereo/recalib/point.h"

namespace zeltora {

// Narrows [min, max] to where the differences main minus auxiliary cluster, along x if `horizontal` and else
// along y, and to at most 64 values. A bound without a cluster keeps its incoming value.
void Rectifier_DisparityRange(bool horizontal, int width, std::span<const Point2f> main,
                              std::span<const Point2f> aux, int32_t* min, int32_t* max);

}  // namespace zeltora
