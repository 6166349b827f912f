// GPU memory objects. Each holds a box of x by y by z elements, x innermost, as a buffer, as a 2-D image with
// one x-y plane in each row, or as an image array with one plane in each layer. Images are RGBA, so a texel
// holds four neighbouring elements. Strides count elements; an image's are the driver's choice.
//
// Every transfer blocks. Nothing here locks: an object belongs to one network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/codes.h"
#include "nn/gpu/opencl/runtime.h"

namespace zeltora::nn::gpu {

struct Box {
  int64_t x = 1;
  int64_t y = 1;
  int64_t z = 1;
};

// The bytes of a buffer from `origin` on.
struct ParentRegion {
  ClMem buffer = nullptr;
  int32_t origin = 0;
  bool writable = false;  // by kernels; an image always is
};

// The dims of a block of host data and the pitches at which it lies. It has n * d items of c planes.
struct BlockLayout {
  int32_t element_bytes = 0;
  int32_t w = 1, h = 1, c = 1, n = 1, d = 1;
  int64_t row = 0, plane = 0, item = 0;

  int64_t items() const { return int64_t{n} * d; }
};

class OclData {
 public:
  OclData() = default;
  OclData(const OclData&) = delete;
  OclData& operator=(const OclData&) = delete;
  virtual ~OclData() = default;

  // Each extent is rounded up to its alignment, a power of two. An object that has memory keeps it.
  virtual bool Create(DataTypeCode type, Box extents, Box alignment) = 0;
  // Shares the parent's memory where the class and the device can, and else has its own.
  virtual bool CreateFromParent(DataTypeCode type, Box extents, Box alignment,
                                const ParentRegion& parent) = 0;

  // For reading and writing; null on failure. There is one mapping, however often it is asked for. Like
  // Write and Read, and Create where the driver tells an image's pitches only to a mapping, it throws
  // std::bad_alloc when the driver runs out of memory.
  virtual void* Map() = 0;
  virtual bool Unmap() = 0;
  bool Zero();
  // Gives the memory back and leaves the object empty.
  virtual bool Release() = 0;

  // Copy a block whose pitches are the object's own. Where it does not fit, or the object has no memory,
  // nothing is copied and they return false.
  virtual bool Write(const void* host, const BlockLayout& block) = 0;
  virtual bool Read(void* host, const BlockLayout& block) = 0;

  virtual ClMem GetMem() const = 0;
  // The same memory as a buffer. Of images only Qualcomm GPUs have one.
  virtual ClMem GetBufferAlias() = 0;
  uint32_t GetByteSize() const { return static_cast<uint32_t>(bytes()); }
  uint32_t GetRowStride() const { return row_stride_; }
  uint32_t GetPlaneStride() const { return plane_stride_; }

 protected:
  // Dense strides for the rounded extents. False unless the object is smaller than 4 GiB and not empty.
  bool SetGeometry(DataTypeCode type, Box extents, Box alignment);
  uint64_t bytes() const { return uint64_t{plane_stride_} * size_.z * element_bytes_; }

  OclRuntime& runtime_ = OclRuntime::Instance();
  Box size_ = {0, 0, 0};
  uint32_t element_bytes_ = sizeof(float);
  uint32_t row_stride_ = 0;
  uint32_t plane_stride_ = 0;
};

// What buffers and images share: a handle and its mapping.
class OclDataHandle : public OclData {
 public:
  ~OclDataHandle() override { OclDataHandle::Release(); }

  bool Unmap() final;
  bool Release() override;
  ClMem GetMem() const final { return memory_; }

 protected:
  ClMem memory_ = nullptr;
  ClMem alias_ = nullptr;
  void* mapped_ = nullptr;
};

class OclDataBuffer final : public OclDataHandle {
 public:
  bool Create(DataTypeCode type, Box extents, Box alignment) override;
  bool CreateFromParent(DataTypeCode type, Box extents, Box alignment, const ParentRegion& parent) override;
  void* Map() override;
  bool Write(const void* host, const BlockLayout& block) override;
  bool Read(void* host, const BlockLayout& block) override;
  ClMem GetBufferAlias() override { return memory_; }

 private:
  template <class Call, class Host>
  bool Transfer(Call call, Host* host, const BlockLayout& block);
};

class OclDataImage : public OclDataHandle {
 public:
  bool Create(DataTypeCode type, Box extents, Box alignment) final;
  void* Map() final;
  bool Write(const void* host, const BlockLayout& block) final;
  bool Read(void* host, const BlockLayout& block) final;
  ClMem GetBufferAlias() final;

 protected:
  virtual ClImageFormat Format(DataTypeCode type) const = 0;
  virtual ClImageDescription Description() const = 0;
  virtual int64_t PlanesOf(const BlockLayout& block) const = 0;

  // Asks a Qualcomm driver for the pitches that the image has or would have.
  bool QueryStrides(const ClImageFormat& format);

 private:
  void SetStrides(size_t row_pitch_bytes, size_t slice_pitch_bytes);
  template <class Copy>
  bool CopyMapped(const BlockLayout& block, Copy copy);
};

class OclDataImage2D final : public OclDataImage {
 public:
  bool CreateFromParent(DataTypeCode type, Box extents, Box alignment, const ParentRegion& parent) override;

 private:
  ClImageFormat Format(DataTypeCode type) const override;
  ClImageDescription Description() const override;
  int64_t PlanesOf(const BlockLayout& block) const override { return block.items(); }
};

class OclDataImage3D final : public OclDataImage {
 public:
  bool CreateFromParent(DataTypeCode type, Box extents, Box alignment, const ParentRegion&) override {
    return Create(type, extents, alignment);
  }

 private:
  ClImageFormat Format(DataTypeCode type) const override;
  ClImageDescription Description() const override;
  int64_t PlanesOf(const BlockLayout& block) const override { return block.items() * block.c; }
};

// Shared virtual memory. It is reached only by mapping, and its handle is its address.
class OclDataSVM final : public OclData {
 public:
  ~OclDataSVM() override { Release(); }

  bool Create(DataTypeCode type, Box extents, Box alignment) override;
  bool CreateFromParent(DataTypeCode, Box, Box, const ParentRegion&) override { return false; }
  void* Map() override;
  bool Unmap() override;
  bool Release() override;
  bool Write(const void*, const BlockLayout&) override { return false; }
  bool Read(void*, const BlockLayout&) override { return false; }
  ClMem GetMem() const override { return static_cast<ClMem>(address_); }
  ClMem GetBufferAlias() override { return GetMem(); }

 private:
  void* address_ = nullptr;
};

}  // namespace zeltora::nn::gpu
