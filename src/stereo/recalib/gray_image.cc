/*
 * Makes and frees gray image records, and fills gray images from luma frames or packed colour.
 * Pixels come from calloc and go back through free, while the record itself uses new and delete,
 * so the two must not be mixed. Conversion first cuts the destination down to the pixels both
 * images have, then either copies plane 0 or weighs three bytes per pixel.
 */
#include "stereo/recalib/gray_image.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace zeltora {
namespace {

// BT.601, in 1/65536.
constexpr int kRedWeight = 19595;
constexpr int kGreenWeight = 38469;
// The three weights add up to 65536, so white stays at 255 after the shift by 16. The shift rounds
// down: pure red gives 19595 * 255 >> 16 = 76.
constexpr int kBlueWeight = 7472;

void WeighChannels(const PlanarImage& source, int first_weight, int last_weight, Plane<uint8_t> gray) {
  for (int y = 0; y < gray.height; ++y) {
    const uint8_t* pixel = source.plane[0] + ptrdiff_t{y} * source.pitch[0];
    for (int x = 0; x < gray.width; ++x, pixel += 3) {
      gray.at(x, y) = (first_weight * pixel[0] + kGreenWeight * pixel[1] + last_weight * pixel[2]) >> 16;
    }
  }
}

bool IsGrayWithPixels(const PlanarImage* image) { return image && image->format == kGray && image->plane[0]; }

}  // namespace

PlanarImage* GrayImage_CreateHeader(int width, int height, PixelFormat format) {
  if (format != kGray) return nullptr;
  return new (std::nothrow) PlanarImage{kGray, width, height, {}, {width, width}};
}

PlanarImage* GrayImage_Create(int width, int height, int pitch, PixelFormat format) {
  // Owned from here on, so a failed pixel allocation also frees the record; its plane is still
  // null then, which free accepts.
  GrayImagePtr image(GrayImage_CreateHeader(width, height, format));
  if (!image) return nullptr;
  image->pitch[0] = image->pitch[1] = pitch;
  image->plane[0] = static_cast<uint8_t*>(std::calloc(height, pitch));
  return image->plane[0] ? image.release() : nullptr;
}

void GrayImage_DestroyHeader(PlanarImage** image) { delete std::exchange(*image, nullptr); }

void GrayImage_Destroy(PlanarImage** image) {
  if (*image) std::free((*image)->plane[0]);
  GrayImage_DestroyHeader(image);
}

void GrayImage_Copy(const PlanarImage* source, const PlanarImage* destination) {
  if (IsGrayWithPixels(source) && IsGrayWithPixels(destination)) GrayImage_Convert(*source, *destination);
}

void GrayImage_Convert(const PlanarImage& source, const PlanarImage& destination) {
  const Plane<uint8_t> gray = LumaPlane(destination)
                                  .Window(0, 0, std::min(source.width, destination.width),
                                          std::min(source.height, destination.height));
  if (HasLumaPlane(source.format)) {
    CopyPlane(LumaPlane(source).Window(0, 0, gray.width, gray.height), gray);
  } else if (source.format == kBgr24) {
    // The first byte of a BGR pixel is blue, so the outer weights swap places.
    WeighChannels(source, kBlueWeight, kRedWeight, gray);
  } else if (source.format == kRgb24) {
    WeighChannels(source, kRedWeight, kBlueWeight, gray);
  }
}

}  // namespace zeltora
