// Erosion and dilation of masks of 0 and 255.
//
// The structuring element is a square whose cell (side / 2, side / 2) lies on the pixel. Dilation does not
// reflect it, so an opening with an even side also moves the mask one pixel down and to the right.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/plane.h"

namespace zeltora {

// Empty for lack of memory.
using Mask = PlaneBuffer<uint8_t, StandardHeap>;

// 255 where the window equals the element, else 0. Outside the mask all is 255.
Mask Mask_Erode(Plane<const uint8_t> mask, Plane<const uint8_t> element);

// The complement of the erosion of the complement.
Mask Mask_Dilate(Plane<const uint8_t> mask, Plane<const uint8_t> element);

}  // namespace zeltora
