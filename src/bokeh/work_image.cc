#include "bokeh/work_image.h"

#include <algorithm>

namespace zeltora::bokeh {

namespace {

// The formats whose planes the engine lays out in one block: 8-bit luma, and 4:2:0 chroma, if any.
bool HasBlockLayout(PixelFormat format) {
  return format == kGray || IsSemiPlanar420(format) || format == kI420 || format == kYv12;
}

}  // namespace

StatusCode Bokeh_AllocImage(HostHeap heap, Size size, PixelFormat format, WorkImage* image) {
  if (*image) return kOk;
  PlanarImage& record = *image;
  record = {format, size.width, size.height};
  if (!HasBlockLayout(format)) return kOk;
  const PlaneLayout& layout = PixelFormat_Describe(format).planes;
  const int planes = layout.count;
  const size_t luma_bytes = static_cast<size_t>(size.width) * size.height;
  const auto chroma_pitch = static_cast<int>(layout.shape[1].RowBytes(size.width));
  const size_t chroma_bytes = static_cast<size_t>(chroma_pitch) * (size.height / 2);
  if (!image->block.AllocateZeroed(luma_bytes + (planes - 1) * chroma_bytes, heap)) return kOutOfMemory;

  record.plane[0] = image->block.data();
  record.pitch[0] = size.width;
  for (int i = 1; i < planes; ++i) {
    record.plane[i] = record.plane[0] + luma_bytes + (i - 1) * chroma_bytes;
    record.pitch[i] = chroma_pitch;
  }
  return kOk;
}

bool AllocImages(HostHeap heap, Size size, PixelFormat format, std::initializer_list<WorkImage*> images) {
  return std::ranges::all_of(
      images, [&](WorkImage* image) { return Bokeh_AllocImage(heap, size, format, image) == kOk; });
}

void Bokeh_CopyImage(const PlanarImage& destination, const PlanarImage& source) {
  CopyPlane(LumaOf(source), LumaOf(destination));
  Bokeh_CopyChroma(destination, source);
}

void Bokeh_CopyChroma(const PlanarImage& destination, const PlanarImage& source) {
  for (int i = 1; i < PixelFormat_Describe(destination.format).planes.count; ++i) {
    CopyPlane(Image_Plane(source, i), Image_Plane(destination, i));
  }
}

}  // namespace zeltora::bokeh
