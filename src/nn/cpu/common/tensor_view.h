// The elements of a CPU tensor, with the padding that its alignments ask for (nn/core/tensor_size.h):
//
//   float32, int32      rows follow each other; each plane is padded to plane_align()
//   uint8, uint16       each row is padded to row_align(); planes follow each other
//   layout kNcdhw       each row is padded to row_align_5d(); a channel is D planes
//
// and a fixed-point tensor may pad its rows or its channels further. Pitches count elements. Padding holds
// anything, NaN included.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/plane.h"
#include "nn/core/records.h"
#include "nn/core/tensor_size.h"

namespace zeltora::nn {

// For a power of two, as stored alignments are. No other value traps.
constexpr ptrdiff_t AlignUp(ptrdiff_t value, ptrdiff_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

struct Pitches {
  ptrdiff_t row = 0;
  ptrdiff_t plane = 0;    // from one slice of a channel to the next
  ptrdiff_t channel = 0;  // the same as `plane` except in kNcdhw
  ptrdiff_t item = 0;

  bool operator==(const Pitches&) const = default;
};

inline Pitches PitchesOf(const TensorRecord& tensor) {
  const CpuStrides strides = CpuStridesOf(tensor);
  return {strides.row, strides.plane, strides.channel, strides.item};
}

// Where the i-th element of a plane lies when it is counted as if its rows followed each other.
struct DenseOrder {
  int width = 1;
  ptrdiff_t row_pitch = 1;

  constexpr ptrdiff_t operator()(ptrdiff_t i) const { return i / width * row_pitch + i % width; }
};

// The elements of a plane counted in that order.
template <class T>
struct DenseElements {
  T* plane;
  DenseOrder order;

  T& operator[](ptrdiff_t i) const { return plane[order(i)]; }
};

// Moves `count` elements written as one run from a plane's start to their places in its rows, the last first,
// so that none is overwritten before it has moved.
template <class T>
void SpreadRunToRows(T* plane, DenseOrder order, ptrdiff_t count) {
  for (ptrdiff_t i = count - 1; i > 0; --i) plane[order(i)] = plane[i];
}

// Planes of one size at equal distances: a batch item, a group of its channels, a work buffer.
template <class T>
struct PlaneStack {
  T* data = nullptr;
  int channels = 0;
  int height = 0;
  int width = 0;
  ptrdiff_t row_pitch = 0;
  ptrdiff_t plane_pitch = 0;

  T* channel(int c) const { return data + c * plane_pitch; }
  T* row(int c, int y) const { return channel(c) + y * row_pitch; }
  Plane<T> plane(int c) const { return {channel(c), width, height, row_pitch}; }
  PlaneStack Channels(int first, int count) const {
    return {channel(first), count, height, width, row_pitch, plane_pitch};
  }
  bool dense_rows() const { return row_pitch == width; }
  DenseOrder order() const { return {width, row_pitch}; }

  operator PlaneStack<const T>() const
    requires(!std::is_const_v<T>)
  {
    return {data, channels, height, width, row_pitch, plane_pitch};
  }
};

template <class T>
struct TensorView {
  T* data = nullptr;
  Dims dims;
  Pitches pitch;

  T* channel(int n, int c) const { return data + n * pitch.item + c * pitch.channel; }
  T* row(int n, int c, int y) const { return channel(n, c) + y * pitch.row; }

  // Slice d of a channel, as the layout rule places it. Only kNcdhw keeps the slices in its channels, whose
  // pitch of D planes differs from the plane's wherever the depth and the plane are above 1.
  T* row(int n, int c, int d, int y) const {
    const ptrdiff_t spread = pitch.channel == pitch.plane && dims.d > 1 ? dims.d : 1;
    return data + (n * pitch.item + c * pitch.channel) * spread + d * pitch.plane + y * pitch.row;
  }
  // A channel's first plane, for operators that take no depth.
  Plane<T> plane(int n, int c) const { return {row(n, c, 0), dims.w, dims.h, pitch.row}; }

  // The channels of an item that is taken without its depth, and the slices of a channel.
  PlaneStack<T> item(int n) const {
    return {channel(n, 0), dims.c, dims.h, dims.w, pitch.row, pitch.channel};
  }
  PlaneStack<T> slices(int n, int c) const {
    return {row(n, c, 0, 0), dims.d, dims.h, dims.w, pitch.row, pitch.plane};
  }

  // Whether there is no padding at all.
  bool dense() const { return pitch.row == dims.w && pitch.plane == pitch.row * dims.h; }

  operator TensorView<const T>() const
    requires(!std::is_const_v<T>)
  {
    return {data, dims, pitch};
  }
};

// T has the size of the tensor's elements: ViewOf<const float>(node.input()).
template <class T>
TensorView<T> ViewOf(const TensorRecord& tensor) {
  return {tensor.data_as<T>(), tensor.dims, PitchesOf(tensor)};
}

// Without padding. 0 when a dim is not positive.
constexpr size_t ElementCount(const Dims& dims) {
  size_t count = 1;
  for (int axis = 0; axis < kRank; ++axis) count *= static_cast<size_t>(std::max(dims[axis], 0));
  return count;
}

inline uint8_t ZeroPointOf(const TensorRecord& tensor) { return static_cast<uint8_t>(tensor.zero_point); }

}  // namespace zeltora::nn
