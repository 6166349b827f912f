/*
 * Computes the memory layout of planar images, allocates them and copies pixels between them. The
 * format table supplies row lengths and row counts; pitches follow from the rows, the buffer size
 * from the pitches, and each plane pointer from the plane before it. One buffer holds all planes
 * and is owned through plane 0, so that is the pointer to free. Sizes are computed in 64 bits, and
 * a buffer size of 0 stands for failure and stops allocations and copies.
 */
#include "image/image.h"

#include <algorithm>
#include <limits>

#include "base/numeric.h"
#include "hostkit/hostkit.h"

namespace zeltora {
namespace {

constexpr int kPlaneSlots = 4;
constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();

int32_t AlignedPitch(int64_t row_bytes, int32_t factor, int32_t alignment) {
  if (alignment < 0 || factor < 0 || row_bytes < 0 || row_bytes > kMaxBytes) return 0;
  // Both factors are below 2^31, so the 64-bit product cannot overflow. With 15 row bytes, a
  // factor of 1 and an alignment of 4 the pitch is 16; an alignment of 0 acts as 1.
  const int64_t pitch = RoundUp(row_bytes * factor, std::max(alignment, 1));
  return pitch <= kMaxBytes ? static_cast<int32_t>(pitch) : 0;
}

int32_t BufferSize(const PlanarImage& image) {
  return Image_BufferSize(image.width, image.height, PixelFormat_ToInternal(image.format), image.pitch);
}

bool HasPixels(const PlanarImage* image) { return image && image->plane[0]; }

bool IsEmpty(const PlanarImage& image) {
  return !image.width || !image.height || !image.format || !image.plane[0] || !image.pitch[0];
}

bool ReallocateLike(PlanarImage* image, const PlanarImage& model) {
  // Copied first, since `model` may be the very image that is freed below.
  PlanarImage fresh = model;
  // Image_Alloc frees plane 0 when the size is 0, and that buffer would be the model's.
  std::ranges::fill(fresh.plane, nullptr);
  Image_Free(image);
  if (Image_Alloc(&fresh, 0) == 0) return false;
  *image = fresh;
  return true;
}

// From the first byte of a plane to the last pixel of its last row.
size_t Extent(Plane<const uint8_t> plane) {
  // With 4 bytes a row, 3 rows and a pitch of 8 this is 2 * 8 + 4 = 20, not 24.
  return plane.empty() ? 0 : (plane.height - 1) * plane.pitch + std::min<ptrdiff_t>(plane.width, plane.pitch);
}

// Rows take their padding along as far as both planes have any, so equal pitches make one block.
void CopyPaddedRows(Plane<const uint8_t> from, Plane<uint8_t> to) {
  if (from.empty() || from.data == to.data) return;
  if (from.pitch == to.pitch) return HostMemCpy(to.data, from.data, Extent(from));
  const ptrdiff_t row_bytes = std::min(from.pitch, to.pitch);
  const int last = from.height - 1;
  for (int y = 0; y < last; ++y) HostMemCpy(to.row(y), from.row(y), row_bytes);
  // The last row stops at its pixels, because the buffer may end there.
  HostMemCpy(to.row(last), from.row(last), std::min<ptrdiff_t>(from.width, row_bytes));
}

StatusCode CopyPlanes(const PlanarImage& source, const PlanarImage& destination) {
  const int count = PixelFormat_Describe(source.format).planes.count;
  for (int i = 0; i < count; ++i) {
    // Every plane is checked before the first is copied, so a failure leaves the destination
    // untouched. The source's pitches cannot be negative here, because both callers have had a
    // positive size from BufferSize.
    if (!source.plane[i] || !destination.plane[i] || destination.pitch[i] < 0) return kInvalidArgument;
  }
  for (int i = 0; i < count; ++i) CopyPaddedRows(Image_Plane(source, i), Image_Plane(destination, i));
  return kOk;
}

// Needs equal pitches in both images. For a 4 x 4 NV12 image with pitches of 8, the buffer has 32
// + 16 = 48 bytes and the last plane extends over 8 + 4 = 12 of its 16, so 44 bytes are copied.
void CopyWholeBuffer(const PlanarImage& source, const PlanarImage& destination) {
  if (source.plane[0] == destination.plane[0]) return;
  const Plane<uint8_t> last = Image_Plane(source, PixelFormat_Describe(source.format).planes.count - 1);
  const size_t last_padding = last.height * last.pitch - Extent(last);
  HostMemCpy(destination.plane[0], source.plane[0], BufferSize(source) - last_padding);
}

}  // namespace

void Image_ComputePitches(int32_t width, FormatId id, int32_t pitches[4], int32_t alignment, int32_t factor) {
  const PlaneLayout& planes = PixelFormat_DescribeId(id).planes;
  std::fill_n(pitches, kPlaneSlots, 0);
  for (int i = 0; i < planes.count; ++i) {
    pitches[i] = AlignedPitch(planes.shape[i].RowBytes(width), planes.yuv_or_raw ? factor : 1, alignment);
  }
}

int32_t Image_BufferSize(int32_t width, int32_t height, FormatId id, const int32_t pitches[4]) {
  if (width < 0 || height < 0) return 0;
  const PlaneLayout& planes = PixelFormat_DescribeId(id).planes;
  int64_t size = 0;
  for (int i = 0; i < planes.count; ++i) {
    size += int64_t{pitches[i]} * planes.shape[i].Rows(height);
    // Testing after each plane keeps the sum in range: less than 2^31 is carried over to a product
    // of at most 2^62.
    if (pitches[i] < 0 || size > kMaxBytes) return 0;
  }
  return static_cast<int32_t>(size);
}

StatusCode Image_SetPlanePointers(int32_t /*width*/, int32_t height, FormatId id, uint8_t* buffer,
                                  const int32_t pitches[4], uint8_t* planes[4]) {
  if (!buffer) return kInvalidArgument;
  std::fill_n(planes, kPlaneSlots, nullptr);
  const PlaneLayout& layout = PixelFormat_DescribeId(id).planes;
  if (layout.count == 0) return kUnsupported;
  planes[0] = buffer;
  for (int i = 1; i < layout.count; ++i) {
    // NV12 with 480 rows and a pitch of 640 has plane 1 at byte 307200.
    planes[i] = planes[i - 1] + int64_t{pitches[i - 1]} * layout.shape[i - 1].Rows(height);
  }
  return kOk;
}

int32_t Image_Alloc(PlanarImage* image, int32_t alignment) {
  if (!image) return 0;
  const FormatId id = PixelFormat_ToInternal(image->format);
  // The layout is worked out on a copy, so a failure changes nothing in the image but plane 0.
  PlanarImage laid_out = *image;
  if (laid_out.pitch[0] < 1) Image_ComputePitches(image->width, id, laid_out.pitch, alignment, 1);

  const int32_t size = BufferSize(laid_out);
  if (size == 0) {
    HostMemFree(nullptr, std::exchange(image->plane[0], nullptr));
    return 0;
  }
  image->plane[0] = static_cast<uint8_t*>(HostMemAlloc(nullptr, size));
  if (!image->plane[0]) return 0;
  Image_SetPlanePointers(image->width, image->height, id, image->plane[0], laid_out.pitch, laid_out.plane);
  *image = laid_out;
  return size;
}

void Image_Free(PlanarImage* image) {
  if (image->plane[0]) HostMemFree(nullptr, image->plane[0]);
  *image = {};
}

StatusCode Image_CopyRows(const PlanarImage* source, const PlanarImage* destination) {
  if (!HasPixels(source) || !HasPixels(destination) || source->format != destination->format ||
      source->width > destination->width || source->height > destination->height) {
    return kInvalidArgument;
  }
  // A format whose rule is kPlanes, such as I444, is refused here but accepted by Image_Copy.
  if (BufferSize(*source) < 1 || PixelFormat_Describe(source->format).copy != CopyRule::kPlanesAndRows) {
    return kUnsupported;
  }
  return CopyPlanes(*source, *destination);
}

StatusCode Image_Copy(const PlanarImage* source, const PlanarImage* destination, bool whole) {
  if (!HasPixels(source) || !HasPixels(destination) || !Image_SameShape(*source, *destination)) {
    return kInvalidArgument;
  }
  if (BufferSize(*source) < 1) return kUnsupported;
  // With differing pitches the planes start at different offsets, so one block cannot serve both
  // images.
  if (!whole || !std::ranges::equal(source->pitch, destination->pitch))
    return CopyPlanes(*source, *destination);
  CopyWholeBuffer(*source, *destination);
  return kOk;
}

StatusCode Image_EnsureAndCopy(PlanarImage* destination, const PlanarImage* source) {
  if (!destination || !source || IsEmpty(*source)) return kInvalidArgument;
  const bool fits = !IsEmpty(*destination) && Image_SameShape(*source, *destination);
  if (!fits && !ReallocateLike(destination, *source)) return kOutOfMemory;
  return Image_CopyRows(source, destination);
}

bool Image_IsComplete(const PlanarImage& image) {
  // A format without planes has size 0 and ends here; the loop below would let it pass.
  if (image.width < 1 || image.height < 1 || BufferSize(image) < 1) return false;
  const PlaneLayout& planes = PixelFormat_Describe(image.format).planes;
  for (int i = 0; i < planes.count; ++i) {
    if (!image.plane[i] || image.pitch[i] < planes.shape[i].RowBytes(image.width)) return false;
  }
  return true;
}

Plane<uint8_t> Image_Plane(const PlanarImage& image, int index) {
  const PlaneLayout& planes = PixelFormat_Describe(image.format).planes;
  if (index >= planes.count) return {};
  const PlaneShape& shape = planes.shape[index];
  // The plane's width counts bytes, not pixels, and must fit an int.
  const int64_t row_bytes = std::clamp<int64_t>(shape.RowBytes(image.width), 0, kMaxBytes);
  return {image.plane[index], static_cast<int>(row_bytes), shape.Rows(image.height), image.pitch[index]};
}

bool OwnedImage::Allocate(PixelFormat format, int32_t width, int32_t height) {
  // The pitches are left at zero, so Image_Alloc computes them.
  return AllocateLike({.format = format, .width = width, .height = height});
}

bool OwnedImage::AllocateLike(const PlanarImage& model) { return ReallocateLike(&image_, model); }

}  // namespace zeltora
