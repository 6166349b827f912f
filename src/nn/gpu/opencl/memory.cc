/*
 * Creates, maps, fills and releases the OpenCL memory behind tensors: buffers, 2D images, image
 * arrays and shared virtual memory. Creation first fixes the geometry through SetGeometry, since
 * sizes and image descriptions are computed from it; images then replace the strides with those
 * the driver reports. Buffers are transferred by enqueued reads and writes, images by a copy
 * through a mapping. Releasing follows a fixed order: mapping, memory, then alias.
 */
#include "nn/gpu/opencl/memory.h"

#include <cstring>

#include "base/numeric.h"
#include "nn/gpu/opencl/entry_table.h"

namespace zeltora::nn::gpu {
namespace {

constexpr ClFlags kMappable = kClMemReadWrite | kClMemAllocHostPointer;
// An RGBA texel carries four tensor elements, so image widths are a quarter of the element count,
// rounded up.
constexpr int64_t kTexelElements = 4;

// OpenCL takes the region's origin and size in bytes, and refuses an origin that is not aligned as
// the device demands; the result is then null.
ClMem CreateSubBuffer(const ParentRegion& parent, ClFlags access, size_t bytes) {
  const ClRegion region = {static_cast<size_t>(parent.origin), bytes};
  return CreateOrNull(OclEntry_clCreateSubBuffer, parent.buffer, access, kClBufferRegion, &region);
}

}  // namespace

bool OclData::SetGeometry(DataTypeCode type, Box extents, Box alignment) {
  // Rounds up to a multiple of step, which must be a power of two for the mask to work: extent 5
  // with step 4 gives 8 & -4 = 8.
  const auto align = [](int64_t extent, int64_t step) { return (extent + step - 1) & -step; };
  const Box size = {align(extents.x, alignment.x), align(extents.y, alignment.y),
                    align(extents.z, alignment.z)};
  // Dividing the limit instead of multiplying the factors avoids overflow. For 4-byte elements and
  // 1000 x 1000 x 1000, room goes 1073741823, 1073741, 1073 and the last 1000 still fits; a z of
  // 2000 would be refused. The fields are written only after this check, so a refusal leaves the
  // old geometry.
  int64_t room = UINT32_MAX;
  for (const int64_t factor : {int64_t{ElementBytes(type)}, size.x, size.y, size.z}) {
    if (factor <= 0 || factor > room) return false;
    room /= factor;
  }
  size_ = size;
  element_bytes_ = ElementBytes(type);
  // Strides count elements, not bytes, and are dense until an image learns its pitches.
  row_stride_ = static_cast<uint32_t>(size.x);
  plane_stride_ = static_cast<uint32_t>(size.x * size.y);
  return true;
}

bool OclData::Zero() {
  void* mapped = Map();
  if (mapped) std::memset(mapped, 0, GetByteSize());
  // Unmap stands first so that it runs even when the mapping failed.
  return Unmap() && mapped;
}

bool OclDataHandle::Unmap() {
  return GiveUpOrRepeat(mapped_, [this](void* mapped) {
    return OclEntry_clEnqueueUnmapMemObject(runtime_.queue(), memory_, mapped, 0, nullptr, nullptr);
  });
}

// If the memory cannot be given up in two tries, the handle and alias stay for a later call. A
// release that succeeds only on the second try still clears the handle but returns false.
bool OclDataHandle::Release() {
  Unmap();
  const bool released = GiveUpOrRepeat(memory_, OclEntry_clReleaseMemObject);
  if (memory_) return false;
  // Reached only with the memory gone, so a mapping that could not be undone is forgotten too.
  mapped_ = nullptr;
  return GiveUpOrRepeat(alias_, OclEntry_clReleaseMemObject) && released;
}

bool OclDataBuffer::Create(DataTypeCode type, Box extents, Box alignment) {
  // Memory that exists already counts as success, and the new geometry is not applied.
  if (!memory_ && SetGeometry(type, extents, alignment)) {
    memory_ = CreateOrNull(OclEntry_clCreateBuffer, runtime_.context(), kMappable, bytes(), nullptr);
  }
  return memory_ != nullptr;
}

bool OclDataBuffer::CreateFromParent(DataTypeCode type, Box extents, Box alignment,
                                     const ParentRegion& parent) {
  if (!memory_ && SetGeometry(type, extents, alignment)) {
    memory_ = CreateSubBuffer(parent, parent.writable ? kClMemReadWrite : kClMemReadOnly, bytes());
  }
  return memory_ != nullptr;
}

// The mapping is kept until Unmap, so repeated calls give the same address. Blocking makes the
// contents readable on return; a driver out of memory throws std::bad_alloc.
void* OclDataBuffer::Map() {
  if (!mapped_) {
    mapped_ = CreateOrThrow(OclEntry_clEnqueueMapBuffer, runtime_.queue(), memory_, kClBlocking,
                            kClMapReadWrite, size_t{0}, bytes(), 0u, nullptr, nullptr);
  }
  return mapped_;
}

template <class Call, class Host>
bool OclDataBuffer::Transfer(Call call, Host* host, const BlockLayout& block) {
  // An empty block succeeds even without memory. Otherwise the bytes are packed from offset 0 and
  // must fit the buffer.
  const auto size = static_cast<uint64_t>(block.items() * block.item * block.element_bytes);
  if (size == 0) return true;
  return memory_ && size <= bytes() &&
         CallOrThrow(call, runtime_.queue(), memory_, kClBlocking, 0, size, host, 0, nullptr, nullptr);
}

bool OclDataBuffer::Write(const void* host, const BlockLayout& block) {
  return Transfer(OclEntry_clEnqueueWriteBuffer, host, block);
}

bool OclDataBuffer::Read(void* host, const BlockLayout& block) {
  return Transfer(OclEntry_clEnqueueReadBuffer, host, block);
}

bool OclDataImage::Create(DataTypeCode type, Box extents, Box alignment) {
  if (memory_) return true;
  if (!SetGeometry(type, extents, alignment)) return false;
  const ClImageFormat format = Format(type);
  const ClImageDescription description = Description();
  memory_ =
      CreateOrNull(OclEntry_clCreateImage, runtime_.context(), kMappable, &format, &description, nullptr);
  if (!memory_) return false;
  // Qualcomm's extension tells the pitches without a mapping.
  if (runtime_.vendor() == GpuVendor::kQualcomm) return QueryStrides(format);
  // Other drivers tell the pitches only to a mapping.
  if (!Map()) return false;
  Unmap();
  return true;
}

bool OclDataImage::QueryStrides(const ClImageFormat& format) {
  const ClImageDescription image = Description();
  const auto ask = [&](ClQuery query, size_t& pitch) {
    return CallOrRepeat(OclEntry_clGetDeviceImageInfoQCOM, runtime_.device(), image.width, image.height,
                        &format, query, sizeof(pitch), &pitch, nullptr);
  };
  size_t row_pitch = 0;
  size_t slice_pitch = 0;
  if (!ask(kClImageRowPitchQcom, row_pitch)) return false;
  // A plain 2D image has no slice pitch; the zero left here is not read by SetStrides.
  if (image.type == kClImage2DArray && !ask(kClImageSlicePitchQcom, slice_pitch)) return false;
  SetStrides(row_pitch, slice_pitch);
  return true;
}

// In a 2D image one image row holds a whole plane, so the row pitch becomes the plane stride: 512
// bytes of 2-byte elements give 256. In an array the row pitch gives the row stride and the slice
// pitch the plane stride.
void OclDataImage::SetStrides(size_t row_pitch_bytes, size_t slice_pitch_bytes) {
  const bool layered = Description().type == kClImage2DArray;
  row_stride_ = static_cast<uint32_t>(layered ? row_pitch_bytes / element_bytes_ : size_.x);
  plane_stride_ = static_cast<uint32_t>((layered ? slice_pitch_bytes : row_pitch_bytes) / element_bytes_);
}

void* OclDataImage::Map() {
  if (mapped_) return mapped_;
  const ClImageDescription image = Description();
  const size_t origin[] = {0, 0, 0};
  // A 2D description leaves layers at zero, but OpenCL requires a depth of at least one.
  const size_t region[] = {image.width, image.height, std::max<size_t>(image.layers, 1)};
  size_t row_pitch = 0;
  size_t slice_pitch = 0;
  mapped_ = CreateOrThrow(OclEntry_clEnqueueMapImage, runtime_.queue(), memory_, kClBlocking, kClMapReadWrite,
                          origin, region, &row_pitch, &slice_pitch, 0u, nullptr, nullptr);
  if (mapped_) SetStrides(row_pitch, slice_pitch);
  return mapped_;
}

template <class Copy>
bool OclDataImage::CopyMapped(const BlockLayout& block, Copy copy) {
  const int64_t planes = PlanesOf(block);
  if (!memory_ || planes < 0 || planes > size_.z || !Map()) return false;
  // Copies whole planes with the driver's padding included, so the host memory must use the same
  // strides and hold plane_stride_ * planes elements.
  copy(mapped_, size_t{plane_stride_} * planes * element_bytes_);
  return Unmap();
}

bool OclDataImage::Write(const void* host, const BlockLayout& block) {
  return CopyMapped(block, [host](void* mapped, size_t size) { std::memcpy(mapped, host, size); });
}

bool OclDataImage::Read(void* host, const BlockLayout& block) {
  return CopyMapped(block, [host](const void* mapped, size_t size) { std::memcpy(host, mapped, size); });
}

// Made on first use and kept; Release gives it up after the image. Other vendors get null.
ClMem OclDataImage::GetBufferAlias() {
  if (!alias_ && runtime_.vendor() == GpuVendor::kQualcomm) {
    alias_ = CreateOrNull(OclEntry_clCreateBufferFromImageQCOM, memory_, kClMemReadWrite);
  }
  return alias_;
}

ClImageFormat OclDataImage2D::Format(DataTypeCode type) const {
  return {kClRgba, type == DataTypeCode::kFloat16 ? kClHalfFloat : kClFloat};
}

// A plane is laid out along one image row: x = 6 and y = 2 give 12 elements, so 3 texels, with one
// row for each z.
ClImageDescription OclDataImage2D::Description() const {
  return {.type = kClImage2D,
          .width = static_cast<size_t>(DivCeil(size_.x * size_.y, kTexelElements)),
          .height = static_cast<size_t>(size_.z)};
}

bool OclDataImage2D::CreateFromParent(DataTypeCode type, Box extents, Box alignment,
                                      const ParentRegion& parent) {
  // Other vendors get an image with memory of its own, and the parent is left unused.
  if (memory_ || runtime_.vendor() != GpuVendor::kQualcomm) return Create(type, extents, alignment);
  const ClImageFormat format = Format(type);
  if (!SetGeometry(type, extents, alignment) || !QueryStrides(format)) return false;
  ClImageDescription description = Description();
  // The pitch comes from the strides just queried, turned back into bytes, so the query must
  // precede this.
  description.row_pitch = size_t{plane_stride_} * element_bytes_;
  description.buffer = CreateSubBuffer(parent, kClMemReadWrite, bytes());
  if (!description.buffer) return false;
  memory_ = CreateOrNull(OclEntry_clCreateImage, runtime_.context(), kClMemReadWrite, &format, &description,
                         nullptr);
  // The image keeps the memory alive.
  GiveUpOrRepeat(description.buffer, OclEntry_clReleaseMemObject);
  return memory_ != nullptr;
}

ClImageFormat OclDataImage3D::Format(DataTypeCode type) const {
  // The 16-bit integers share the half-float format, which keeps their elements two bytes wide.
  const bool narrow =
      type == DataTypeCode::kFloat16 || type == DataTypeCode::kUint16 || type == DataTypeCode::kInt16;
  return {kClRgba, narrow ? kClHalfFloat : kClFloat};
}

// Each z is a layer and each y a row: x = 10 gives 3 texels, the last one partly used.
ClImageDescription OclDataImage3D::Description() const {
  return {.type = kClImage2DArray,
          .width = static_cast<size_t>(DivCeil(size_.x, kTexelElements)),
          .height = static_cast<size_t>(size_.y),
          .layers = static_cast<size_t>(size_.z)};
}

bool OclDataSVM::Create(DataTypeCode type, Box extents, Box alignment) {
  if (!address_ && SetGeometry(type, extents, alignment)) {
    // An alignment of 0 asks OpenCL for its default.
    address_ = OclEntry_clSVMAlloc(runtime_.context(), kClMemReadWrite, bytes(), 0);
  }
  return address_ != nullptr;
}

// Unlike the other kinds, maps anew on each call, and gives null on any error instead of throwing.
void* OclDataSVM::Map() {
  const ClError error = OclEntry_clEnqueueSVMMap(runtime_.queue(), kClBlocking, kClMapReadWrite, address_,
                                                 bytes(), 0, nullptr, nullptr);
  return error == kClSuccess ? address_ : nullptr;
}

bool OclDataSVM::Unmap() {
  return CallOrRepeat(OclEntry_clEnqueueSVMUnmap, runtime_.queue(), address_, 0, nullptr, nullptr);
}

bool OclDataSVM::Release() {
  // clSVMFree reports no status and does not wait for queued commands, so work using the address
  // must have finished.
  if (address_) OclEntry_clSVMFree(runtime_.context(), address_);
  address_ = nullptr;
  return true;
}

}  // namespace zeltora::nn::gpu
