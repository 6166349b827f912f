// Where the image operators find their planes. An image tensor of bytes has rows of W rounded up to its row
// alignment, planes of H rows and items of C planes; a YUV image in one tensor keeps its chroma in the
// second plane, in the form of its layout. Every plane that an operator reads or writes must lie inside the
// memory of its tensor, for every item, before anything is touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/tensor_size.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

// In elements.
inline ptrdiff_t RowPitchOf(const TensorRecord& tensor) { return PitchesOf(tensor).row; }

// Bytes of a plane of the tensor's own H rows.
inline ptrdiff_t PlaneBytesOf(const TensorRecord& tensor) { return RowPitchOf(tensor) * tensor.dims.h; }

// What a plane covers in item 0, in elements from the item's start: `end` is one past the last.
struct Extent {
  int64_t begin = 0;
  int64_t end = 0;
};

// `rows` rows of `width` elements, `pitch` apart, from `offset`.
constexpr Extent RowsExtent(int64_t offset, int64_t rows, int64_t pitch, int64_t width) {
  if (rows < 1 || width < 1) return {offset, offset};
  return {offset, offset + (rows - 1) * pitch + width};
}

// Whether the extent lies in the tensor's memory for `items` items `item_pitch` elements apart, of
// `element_bytes` each. An empty extent or no items always fits.
inline bool Holds(const TensorRecord& tensor, int64_t items, int64_t item_pitch, const Extent& extent,
                  int element_bytes = 1) {
  if (items < 1 || extent.end <= extent.begin) return true;
  if (!tensor.data.get() || extent.begin < 0 || item_pitch < 0) return false;
  const uint64_t end = static_cast<uint64_t>((items - 1) * item_pitch + extent.end) * element_bytes;
  return end <= CpuActivationBytes(tensor);
}

// Three output planes of bytes, in the order R, G, B.
template <class T>
struct RgbPlanes {
  T* r = nullptr;
  T* g = nullptr;
  T* b = nullptr;

  RgbPlanes Offset(ptrdiff_t elements) const { return {r + elements, g + elements, b + elements}; }
};

// The planes of item `item`: in the order R, G, B, or B, G, R for `bgr`.
template <class T>
RgbPlanes<T> RgbPlanesOf(T* item, ptrdiff_t plane_pitch, bool bgr) {
  T* const first = item;
  T* const last = item + 2 * plane_pitch;
  return {bgr ? last : first, item + plane_pitch, bgr ? first : last};
}

}  // namespace zeltora::nn
