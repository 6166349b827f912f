// Planes with a border around them and slack behind each row, so that kernels need neither edge cases nor
// tails: a vector may start at any sample of the plane or its border.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/plane.h"
#include "stereo/recalib/point.h"

namespace zeltora {

struct BorderedShape {
  static constexpr int kSlack = 16;

  ImageSize size;
  ImageSize border;  // columns on either side, rows above and below

  ptrdiff_t pitch() const { return ptrdiff_t{size.width} + 2 * border.width + kSlack; }
  size_t elements() const { return pitch() * (size.height + 2 * ptrdiff_t{border.height}); }

  // The plane proper, within `block` of so many elements.
  template <class T>
  Plane<T> Interior(T* block) const {
    return {block + border.height * pitch() + border.width, size.width, size.height, pitch()};
  }
};

// Fills the border, which is narrower than the plane, with its mirror image: sample -k repeats sample k.
void Pyr_MirrorBorders(Plane<uint8_t> interior, ImageSize border);

inline void Pyr_CopyWithBorders(Plane<const uint8_t> image, Plane<uint8_t> interior, ImageSize border) {
  CopyPlane(image, interior);
  Pyr_MirrorBorders(interior, border);
}

}  // namespace zeltora
