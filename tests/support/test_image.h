// Images as awkward as a caller's may be: each plane is a block of its own that ends at its last pixel,
// so the address sanitizer sees any overrun, and the padding between rows is poisoned.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/plane.h"
#include "image/image.h"
#include "support/random.h"

namespace zeltora::test {

inline constexpr uint8_t kPoison = 0xA5;

// The samples of a plane without its padding, to compare with EXPECT_EQ.
template <class T>
std::vector<std::remove_const_t<T>> Samples(Plane<T> plane) {
  std::vector<std::remove_const_t<T>> samples;
  for (int y = 0; y < plane.height; ++y)
    samples.insert(samples.end(), plane.row(y), plane.row(y) + plane.width);
  return samples;
}

class TestPlane {
 public:
  TestPlane() = default;
  TestPlane(int width, int height, int padding = 0);

  Plane<uint8_t> view() const { return {bytes_.data(), width_, height_, pitch_}; }
  bool PaddingIntact() const;

 private:
  int width_ = 0;
  int height_ = 0;
  int pitch_ = 0;
  mutable std::vector<uint8_t> bytes_;
};

class TestImage {
 public:
  // Starts out all poison. The rows of plane i have (i + 1) * padding spare bytes, so no two pitches agree.
  TestImage(PixelFormat format, int width, int height, int padding = 0);
  TestImage(TestImage&&) = default;
  TestImage& operator=(TestImage&&) = default;

  static TestImage Noise(PixelFormat format, int width, int height, int padding = 0, uint32_t seed = 1);

  PlanarImage* get() { return &image_; }
  const PlanarImage* get() const { return &image_; }
  const PlanarImage& operator*() const { return image_; }
  const PlanarImage* operator->() const { return &image_; }
  Plane<uint8_t> plane(int index) const { return planes_[index].view(); }

  bool PaddingIntact() const;

 private:
  std::array<TestPlane, 3> planes_;
  PlanarImage image_;
};

// The pixels of all planes, one plane after another.
std::vector<uint8_t> Pixels(const PlanarImage& image);

}  // namespace zeltora::test
