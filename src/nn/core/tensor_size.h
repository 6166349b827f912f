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
// Any other layout with D above 1 takes D times its items, and places its slices as kNcdhw does, a plane
// apart in a channel D planes long. Slice d of channel c of item n begins at
//
//   (n * item + c * channel) * D + d * plane
//
// An operator that takes no depth addresses the channels by the strides alone.
struct CpuStrides {
  int64_t row = 0;
  int64_t plane = 0;
  int64_t channel = 0;
  int64_t item = 0;
};

// The rule above in the terms of an arithmetic: Pad rounds up to any multiple, MaskPad to a power of two.
template <class Arithmetic>
CpuStrides CpuStridesIn(const TensorRecord& tensor) {
  using A = Arithmetic;
  const auto [n, c, h, w, d] = tensor.dims.get();
  const bool volume = tensor.layout == LayoutCode::kNcdhw;
  const bool padded_rows = tensor.type == DataTypeCode::kUint8 || tensor.type == DataTypeCode::kUint16;
  int64_t row = A::Pad(w, tensor.align.n);
  if (volume) {
    row = A::MaskPad(row, tensor.row_align_5d());
  } else if (padded_rows) {
    row = A::MaskPad(row, tensor.row_align());
  }
  int64_t plane = A::Times(row, h);
  if (!volume && !padded_rows) plane = A::MaskPad(plane, tensor.plane_align());
  const int64_t channel = volume ? A::Times(plane, d) : plane;
  return {row, plane, channel, A::Times(channel, A::Pad(c, tensor.align.h))};
}

// As the operators compute it, on records whose size CpuActivationBytes has vouched for.
struct OperatorArithmetic {
  static constexpr int64_t Pad(int64_t extent, int32_t alignment) {
    return alignment > 1 ? (extent + alignment - 1) / alignment * alignment : extent;
  }
  static constexpr int64_t MaskPad(int64_t extent, int32_t alignment) {
    return (extent + alignment - 1) & ~int64_t{alignment - 1};
  }
  static constexpr int64_t Times(int64_t a, int64_t b) { return a * b; }
};

// Out of line, so that the loops of the operators that ask for it compile alike whatever the rule holds.
CpuStrides CpuStridesOf(const TensorRecord& tensor);

// In the workspace: N items, each as the strides above lay it out.
uint64_t CpuActivationBytes(const TensorRecord& tensor);

// In the ParamBlob. On the CPU packed weights may take more.
uint64_t ConstantBytes(const TensorRecord& tensor, DeviceCode device);

}  // namespace zeltora::nn
