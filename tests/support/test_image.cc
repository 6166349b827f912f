/*
 * Gives each plane of a test image a block of its own, filled with poison, and links the blocks
 * into one image descriptor. Noise overwrites the pixels through the views, and PaddingIntact
 * later looks for poison that has changed between rows. Pixels strips the padding, so images of
 * different pitch compare equal.
 */
#include "support/test_image.h"

#include <algorithm>

namespace zeltora::test {

// The last row has no padding: 4 x 3 with padding 2 takes 2 * 6 + 4 = 16 bytes. An empty plane
// still gets one byte.
TestPlane::TestPlane(int width, int height, int padding)
    : width_(width),
      height_(height),
      pitch_(width + padding),
      bytes_(std::max<ptrdiff_t>(ptrdiff_t{height - 1} * pitch_ + width, 1), kPoison) {}

bool TestPlane::PaddingIntact() const {
  // Leaves out the last row, behind which the block ends.
  for (int y = 0; y + 1 < height_; ++y) {
    const uint8_t* row = view().row(y);
    if (std::count(row + width_, row + pitch_, kPoison) != pitch_ - width_) return false;
  }
  return true;
}

TestImage::TestImage(PixelFormat format, int width, int height, int padding) : image_{format, width, height} {
  for (int i = 0; i < PixelFormat_Describe(format).planes.count; ++i) {
    const Plane<uint8_t> shape = Image_Plane(image_, i);
    planes_[i] = TestPlane(shape.width, shape.height, (i + 1) * padding);
    image_.plane[i] = plane(i).data;
    image_.pitch[i] = static_cast<int32_t>(plane(i).pitch);
  }
}

TestImage TestImage::Noise(PixelFormat format, int width, int height, int padding, uint32_t seed) {
  TestImage image(format, width, height, padding);
  Random random(seed);
  for (const TestPlane& plane : image.planes_) random.Fill(plane.view());
  return image;
}

bool TestImage::PaddingIntact() const { return std::ranges::all_of(planes_, &TestPlane::PaddingIntact); }

std::vector<uint8_t> Pixels(const PlanarImage& image) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < PixelFormat_Describe(image.format).planes.count; ++i) {
    const std::vector<uint8_t> samples = Samples(Image_Plane(image, i));
    pixels.insert(pixels.end(), samples.begin(), samples.end());
  }
  return pixels;
}

}  // namespace zeltora::test
