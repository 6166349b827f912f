// Bilinear resampling of a depth map, with pixel centres aligned and weights of seven bits.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/plane.h"
#include "base/status.h"

namespace zeltora {

// Neither plane may be empty. kOutOfMemory leaves the destination as it is.
StatusCode Depth_Resize(HostHeap heap, Plane<const uint8_t> source, Plane<uint8_t> destination);

}  // namespace zeltora
