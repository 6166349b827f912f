// The gray images on which features are found and tracked.
#pragma once

#include <memory>

#include "image/image.h"
#include "stereo/recalib/point.h"

namespace zeltora {

// Frees the pixels and the record, and clears the pointer.
void GrayImage_Destroy(PlanarImage** image);

// Frees the record alone, and clears the pointer.
void GrayImage_DestroyHeader(PlanarImage** image);

// A black image on the standard heap. Null for any format but GRAY, and without memory.
PlanarImage* GrayImage_Create(int width, int height, int pitch, PixelFormat format);

// The record of a dense image, whose plane the caller sets.
PlanarImage* GrayImage_CreateHeader(int width, int height, PixelFormat format);

struct DestroyGrayImage {
  void operator()(PlanarImage* image) const { GrayImage_Destroy(&image); }
};
using GrayImagePtr = std::unique_ptr<PlanarImage, DestroyGrayImage>;

inline PlanarImage DenseGrayImage(uint8_t* pixels, ImageSize size) {
  return Image_FromPlane({pixels, size.width, size.height, size.width});
}

// Plane 0 of an image with one byte of luma to a pixel.
inline Plane<uint8_t> LumaPlane(const PlanarImage& image) {
  return {image.plane[0], image.width, image.height, image.pitch[0]};
}

// Whether plane 0 of the format is the gray image as it stands.
constexpr bool HasLumaPlane(PixelFormat format) { return IsFrameFormat(format) || format == kGray; }

// Between two GRAY images of one size; anything else is left alone.
void GrayImage_Copy(const PlanarImage* source, const PlanarImage* destination);

// From a format with a luma plane, BGR24 or RGB24; any other leaves the destination alone. Only the pixels
// that both images have are written, so a smaller destination takes the top-left corner and its padding
// stays as it is.
void GrayImage_Convert(const PlanarImage& source, const PlanarImage& destination);

}  // namespace zeltora
