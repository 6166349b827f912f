// What an operator asks of its tensors before it touches them. The loader has seen to it that a tensor's
// memory is as large as its record says, but not that the records of a node fit each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/net_image.h"
#include "nn/core/tensor_size.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

// Whether the tensor is N x C planes of `type`.
inline bool HoldsPlanes(const TensorRecord& tensor, DataTypeCode type) {
  return tensor.type == type && tensor.layout != LayoutCode::kNcdhw && tensor.dims.d >= 1;
}

// Whether it is N x C volumes of `type`, and has memory.
inline bool HoldsVolumes(const TensorRecord& tensor, DataTypeCode type) {
  return tensor.type == type && tensor.layout == LayoutCode::kNcdhw && tensor.data.get();
}

// Whether both have memory, and as many planes of one type. The sizes of the planes may differ.
inline bool HaveMatchingPlanes(const TensorRecord& a, const TensorRecord& b) {
  return HoldsPlanes(a, b.type) && HoldsPlanes(b, a.type) && a.data.get() && b.data.get() &&
         a.dims.n == b.dims.n && a.dims.c == b.dims.c;
}

// The same, with planes of one size.
inline bool HaveSameShape(const TensorRecord& a, const TensorRecord& b) {
  return HaveMatchingPlanes(a, b) && a.dims.h == b.dims.h && a.dims.w == b.dims.w;
}

// The data of a constant; null when the node has no such constant, or a shorter one than `count` values.
template <class T>
const T* ConstantWith(Node node, uint32_t index, size_t count) {
  if (index >= node.constant_count()) return nullptr;
  const bool long_enough = ConstantBytes(node.constant(index), DeviceCode::kCpu) / sizeof(T) >= count;
  return long_enough ? node.constant_data<T>(index) : nullptr;
}

// The same for weights that the writer packed with fillers past what their dims state: the dims must
// hold `count` values, and the ParamBlob `packed` values from the constant's start.
template <class T>
const T* PackedConstantWith(Node node, uint32_t index, size_t count, uint64_t packed) {
  const T* const data = ConstantWith<T>(node, index, count);
  if (!data) return nullptr;
  const NetHeader& header = node.net().header();
  const uint64_t end = uint64_t{header.param_size} + kRegionBias, start = node.constant(index).data_slot;
  return start <= end && packed <= (end - start) / sizeof(T) ? data : nullptr;
}

}  // namespace zeltora::nn
