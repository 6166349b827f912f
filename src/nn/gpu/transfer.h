// Copies between host memory and a GPU memory object, with a change of pitch. All of them block.
//
// They return kBadArgument when the data do not fit the pitches or the object, kNoMemory when the driver runs
// out of memory, and kCannotRun when it fails otherwise. Without host data or without an object they do
// nothing.
#pragma once

#include <cstdint>

#include "nn/core/records.h"
#include "nn/gpu/opencl/memory.h"

namespace zeltora::nn::gpu {

// Where rows, planes and items lie in the object, in elements.
struct DeviceStrides {
  int64_t row = 0, plane = 0, item = 0;
};

// Those of a tensor whose items have `planes` planes.
DeviceStrides StridesOf(const TensorRecord& tensor, int32_t planes);

// Equal pitches make one copy of the whole block. Otherwise an upload zeroes the gaps between rows, planes
// and items, and a download leaves the host's alone.
KivoStatus mf_Kivo_GpuUpload(const void* host, const BlockLayout& layout, OclData* object,
                             const DeviceStrides& strides);
KivoStatus mf_Kivo_GpuDownload(void* host, const BlockLayout& layout, OclData* object,
                               const DeviceStrides& strides);

// Two-plane YUV 4:2:0: `layout.d` packed frames of w x h. Each takes two planes of the object, the second for
// its rows of chroma pairs, whose length is w rounded up to even on the host too.
KivoStatus mf_Kivo_GpuUploadSemiPlanar(const void* host, const BlockLayout& layout, OclData* object,
                                       const DeviceStrides& strides);
KivoStatus mf_Kivo_GpuDownloadSemiPlanar(void* host, const BlockLayout& layout, OclData* object,
                                         const DeviceStrides& strides);

constexpr bool IsPacked(const BlockLayout& layout) {
  return layout.row == layout.w && layout.plane == layout.row * layout.h;
}

// For diagnosis: writes the tensor to ./lumo_ocl_dump/<count of earlier calls>_<name>.data, a value a line.
// The first word is not read.
void mf_Kivo_GpuDumpTensor(uint32_t, const TensorRecord& tensor, const char* name);

}  // namespace zeltora::nn::gpu
