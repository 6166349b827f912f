// What the operators of this folder ask of their tensors before they touch them.
#pragma once

#include "nn/cpu/common/tensor_checks.h"

namespace zeltora::nn {

// Whether both have memory and as many batch items of one type. Their channels and planes may differ.
inline bool HaveSameBatch(const TensorRecord& a, const TensorRecord& b) {
  return HoldsPlanes(a, b.type) && HoldsPlanes(b, a.type) && a.data.get() && b.data.get() &&
         a.dims.n == b.dims.n;
}

// The same, where an operator walks the items of `walked`: `other` may have more.
inline bool HasItemsOf(const TensorRecord& walked, const TensorRecord& other) {
  return HoldsPlanes(walked, other.type) && HoldsPlanes(other, walked.type) && walked.data.get() &&
         other.data.get() && other.dims.n >= walked.dims.n;
}

// A constant's values are dense, whatever alignments its record has.
template <class T>
TensorView<const T> DenseViewOf(Node node, uint32_t constant) {
  const TensorRecord& tensor = node.constant(constant);
  const Dims dims = tensor.dims;
  const ptrdiff_t plane = ptrdiff_t{dims.h} * dims.w;
  const bool whole = ConstantBytes(tensor, DeviceCode::kCpu) >= ElementCount(dims) * sizeof(T);
  return {whole ? node.constant_data<T>(constant) : nullptr, dims, {dims.w, plane, plane, plane * dims.c}};
}

}  // namespace zeltora::nn
