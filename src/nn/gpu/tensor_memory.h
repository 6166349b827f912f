// Which memory object a tensor gets. Planar tensors are image arrays, weights are 2-D images with a row for
// each output channel, and per-channel values are buffers. On a GPU without usable images all are buffers.
//
// The creating functions give null on failure; mf_Kivo_GpuReleaseMem ends what they made.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nn/core/records.h"
#include "nn/gpu/opencl/memory.h"

namespace zeltora::nn::gpu {

// Elements along each axis that a planar tensor's pitches are rounded to; along a row, one texel.
inline constexpr int32_t kGranule = 4;
inline constexpr Box kUnaligned = {1, 1, 1};
inline constexpr Box kAlignedPlanes = {kGranule, kGranule, 1};
inline constexpr Box kAlignedVolume = {kGranule, kGranule, kGranule};
inline constexpr Box kDefaultAlignment = {0, 0, 0};

// Planes of rows, whether the caller sees them planar or interleaved.
constexpr bool IsPlanar(LayoutCode layout) {
  return layout == LayoutCode::kNchw || layout == LayoutCode::kNhwc || layout == LayoutCode::kNcdhw ||
         layout == LayoutCode::kNdhwc;
}

constexpr bool IsSemiPlanar(LayoutCode layout) {
  return layout == LayoutCode::kNv21 || layout == LayoutCode::kNv12;
}

// The planes of one batch item in memory. A two-plane frame keeps its chroma in the plane after its luma,
// even where its dims count one channel.
constexpr int64_t PlanesPerItem(LayoutCode layout, const Dims& dims) {
  const int64_t planes = int64_t{dims.c} * dims.d;
  return IsSemiPlanar(layout) ? std::max<int64_t>(planes, 2) : planes;
}

bool mf_Kivo_GpuIsBufferMode();

OclData* mf_Kivo_GpuCreateTensorMem(LayoutCode layout, DataTypeCode type, Box extents);
// Kernels may write to a buffer made this way only when it is `writable`.
OclData* mf_Kivo_GpuCreateTensorMemFromParent(const OclData* parent, int32_t origin, LayoutCode layout,
                                              DataTypeCode type, Box extents, bool writable = false);
OclData* mf_Kivo_GpuCreateBuffer(DataTypeCode type, Box extents, Box alignment);
// An alignment with a zero in it stands for that of weights.
OclData* mf_Kivo_GpuCreateImage2D(DataTypeCode type, Box extents, Box alignment);
OclData* mf_Kivo_GpuCreateImage3D(DataTypeCode type, Box extents, Box alignment);

inline void mf_Kivo_GpuReleaseMem(OclData* object) { delete object; }
inline ClMem mf_Kivo_GpuGetClMem(const OclData* object) { return object ? object->GetMem() : nullptr; }

inline OclData* MemoryOf(const TensorRecord& tensor) { return tensor.data_as<OclData>(); }
// Releases the object that the tensor owns.
void ReleaseMemoryOf(TensorRecord& tensor);

// All three are 0 without a tensor or an object.
uint32_t mf_Kivo_GpuMemByteSize(const TensorRecord* tensor);
uint32_t mf_Kivo_GpuTensorRowStride(const TensorRecord* tensor);
uint32_t mf_Kivo_GpuTensorPlaneStride(const TensorRecord* tensor);

// In elements.
struct Pitches {
  int32_t row = 0;
  int32_t plane = 0;
};

// As the record states them.
Pitches PitchesOf(const TensorRecord& tensor);
// As the tensor's elements lie in its memory object.
Pitches MemoryPitchesOf(const TensorRecord& tensor);

// Gives a planar tensor new dims and the pitches that go with them.
void SetDims(TensorRecord& tensor, const Dims& dims);
// The same for its width and height alone: its channels, depth and third pitch stay.
void SetPlane(TensorRecord& tensor, int32_t w, int32_t h);

}  // namespace zeltora::nn::gpu
