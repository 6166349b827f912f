// The unit's output format, as cvp.h describes it.
#pragma once

#include <cstdint>
#include <span>

#include "base/plane.h"

namespace zeltora::cvp {

// `map` is the top-left part of an image that is `image_width` wide. The rest becomes kUnknown.
void WriteDisparityTiles(Plane<const uint8_t> map, int image_width, std::span<uint8_t> tiles);

// One bit for each byte of the disparity tiles.
void WriteValidityTiles(std::span<const uint8_t> disparity_tiles, uint8_t* bits);

}  // namespace zeltora::cvp
