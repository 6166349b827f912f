// An image with dense rows on an engine's own heap.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "image/image.h"

namespace zeltora {

class HostImage {
 public:
  // Replaces the image by an uninitialised one; by none if that fails.
  [[nodiscard]] bool Allocate(HostHeap heap, PixelFormat format, int width, int height) {
    const FormatId id = PixelFormat_ToInternal(format);
    PlanarImage image{format, width, height};
    Image_ComputePitches(width, id, image.pitch, 0, 1);
    const bool made =
        bytes_.Allocate(Image_BufferSize(width, height, id, image.pitch), heap) &&
        Image_SetPlanePointers(width, height, id, bytes_.data(), image.pitch, image.plane) == kOk;
    image_ = made ? image : PlanarImage{};
    return made;
  }

  const PlanarImage* get() const { return &image_; }
  const PlanarImage& operator*() const { return image_; }

 private:
  HostBuffer<uint8_t> bytes_;
  PlanarImage image_{};
};

}  // namespace zeltora
