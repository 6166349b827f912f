// Erosion and dilation of masks of 0 and 255.
//
// The structuring element is a square whose cell (side / 2, side / 2) lies on the pixel, or the cell an
// anchor names. Dilation does not reflect it, so an opening with an even side also moves the mask one pixel
// down and to the right; on the anchor (side / 2 - 1, side / 2 - 1) it moves it up and to the left.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/plane.h"

namespace zeltora {

// Empty for lack of memory.
using Mask = PlaneBuffer<uint8_t, StandardHeap>;

// The element's cell that lies on the pixel; it lies within the element.
struct Anchor {
  int x = 0;
  int y = 0;

  static Anchor CentreOf(Plane<const uint8_t> element) { return {element.width / 2, element.height / 2}; }
};

// 255 where the window equals the element, else 0. Outside the mask all is 255.
Mask Mask_Erode(Plane<const uint8_t> mask, Plane<const uint8_t> element);
Mask Mask_Erode(Plane<const uint8_t> mask, Plane<const uint8_t> element, Anchor anchor);

// The complement of the erosion of the complement.
Mask Mask_Dilate(Plane<const uint8_t> mask, Plane<const uint8_t> element);
Mask Mask_Dilate(Plane<const uint8_t> mask, Plane<const uint8_t> element, Anchor anchor);

}  // namespace zeltora
