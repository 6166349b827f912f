// The images that the engine works in, and copies between images.
#pragma once

#include "base/buffer.h"
#include "base/status.h"
#include "bokeh/kernels/resize.h"
#include "image/image.h"

namespace zeltora::bokeh {

inline Size SizeOf(const PlanarImage& image) { return {image.width, image.height}; }

// The first plane, whatever the others are like.
inline OutPlane LumaOf(const PlanarImage& image) {
  return {image.plane[0], image.width, image.height, image.pitch[0]};
}

// The complete pairs of an NV12 or NV21 image.
inline OutPlane ChromaOf(const PlanarImage& image) {
  return {image.plane[1], image.width / 2 * 2, image.height / 2, image.pitch[1]};
}

// An image and the one block that holds its planes. All zero until it is allocated.
struct WorkImage : PlanarImage {
  WorkImage() : PlanarImage{} {}
  explicit operator bool() const { return static_cast<bool>(block); }

  HostBuffer<uint8_t> block;
};

// Gives an image without planes zeroed ones, with pitches of a row's length (an odd width's chroma pairs
// are whole). One that has planes keeps them, and its format and size with them, so that its record never
// claims more than its block holds. Otherwise the format and size are written in any case, also when the
// memory cannot be had. Only GRAY and the 8-bit 4:2:0 formats get planes; any other format gets none, and
// no failure.
StatusCode Bokeh_AllocImage(HostHeap heap, Size size, PixelFormat format, WorkImage* image);

// The same for several images. False if one cannot be allocated.
bool AllocImages(HostHeap heap, Size size, PixelFormat format, std::initializer_list<WorkImage*> images);

// Copies the planes that the destination has, so a GRAY one takes the luma. Padding is left alone.
void Bokeh_CopyImage(const PlanarImage& destination, const PlanarImage& source);
void Bokeh_CopyChroma(const PlanarImage& destination, const PlanarImage& source);

// Exchanges the two halves of a double buffer. No pixel moves.
inline void Bokeh_SwapImages(WorkImage& a, WorkImage& b) { std::swap(a, b); }

}  // namespace zeltora::bokeh
