// The Harris corner measure: large where the gradients around a pixel point in two directions.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/status.h"

namespace zeltora {

inline constexpr int kHarrisBlockSize = 3;

// Gives each pixel of an image of at least 2 x 2 the value (det S - k trace(S)^2) / 2^18, where S sums the
// products of the Sobel derivatives over its block. The image is mirrored at its edges. Any other block
// size, and any other measure than Harris's, is kUnsupported.
StatusCode Corners_HarrisResponse(HostHeap heap, Plane<const uint8_t> image, Plane<int32_t> response,
                                  int block_size, double k, bool harris);

// Sums each of `width` (Ixx, Ixy, Iyy) triples with its two neighbours, mirrored at the ends.
void Corners_BoxRow3(const int32_t* triples, int32_t* sums, int width);

}  // namespace zeltora
