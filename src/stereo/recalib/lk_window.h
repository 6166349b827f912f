// The neighbourhood of one tracked point, sampled between the pixels in fixed point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/plane.h"
#include "stereo/recalib/point.h"

namespace zeltora {

// The top-left corner of a window: its pixel, and the 14-bit bilinear weights of that pixel, its right
// neighbour and the two below them.
struct WindowOrigin {
  explicit WindowOrigin(Point2f corner);

  int x;
  int y;
  int16_t weights[4];
};

// The sums of the gradient's products over a window, times 2^-20.
struct GradientMatrix {
  float xx;
  float xy;
  float yy;
};

// All planes are bordered by the window's size.
class LkWindow {
 public:
  static size_t StorageElements(ImageSize size);

  LkWindow(ImageSize size, int16_t* storage) : size_(size), storage_(storage) {}

  // Takes the intensities and derivatives that the point is to be recognised by.
  GradientMatrix Capture(Plane<const uint8_t> image, Plane<const int16_t> derivatives,
                         const WindowOrigin& origin);

  // The sum of (image - captured intensity) times the captured gradient, times 2^-20.
  Point2f Mismatch(Plane<const uint8_t> image, const WindowOrigin& origin) const;

 private:
  ImageSize size_;
  int16_t* storage_;
};

}  // namespace zeltora
