// How a tensor's record lays out its elements, and how many bytes it says that it has. Records come from
// files: sizes saturate instead of wrapping, and a negative dim or an alignment that its rounding cannot take
// makes them larger than any region.
#pragma once

#include <cstdint>

#include "nn/core/records.h"

namespace zeltora::nn {

// A CPU activation, in elements from one row, slice, channel and batch item to the next. Every alignment word
// pads what it names:
//
//   align.n  rows, to a multiple of it (the rows of a fixed-point tensor)
//   align.c  planes of float32 and every type but uint8 and uint16, to a power of two
//   align.h  the channels of an item, to a multiple of it (the extra planes of a fixed-point tensor)
//   align.w  rows of uint8 and uint16, to a power of two
//   align.d  rows of kNcdhw, whose channels are D slices of H rows, to a power of two
//
// A value below 1, or one that is not a power of two where the rounding masks, gives strides too large for
// any tensor.
struct CpuStrides {
  int64_t row = 0;
  int64_t plane = 0;
  int64_t channel = 0;
  int64_t item = 0;
};

CpuStrides CpuStridesOf(const TensorRecord& tensor);

// In the workspace: N items, each as the strides above lay it out.
uint64_t CpuActivationBytes(const TensorRecord& tensor);

// In the ParamBlob. On the CPU packed weights may take more.
uint64_t ConstantBytes(const TensorRecord& tensor, DeviceCode device);

}  // namespace zeltora::nn
