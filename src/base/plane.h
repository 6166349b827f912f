// A borrowed rectangle of samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zeltora {

// Width and pitch count elements of T: a row of n interleaved chroma pairs is 2n bytes wide. Only
// `width` elements of a row may be touched, for the last row need not have its padding.
template <class T>
struct Plane {
  T* data = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t pitch = 0;

  T* row(int y) const { return data + y * pitch; }
  T& at(int x, int y) const { return row(y)[x]; }

  bool empty() const { return width <= 0 || height <= 0; }
  bool dense() const { return pitch == width; }

  Plane Window(int x, int y, int columns, int rows) const { return {row(y) + x, columns, rows, pitch}; }
  Plane Rows(int first, int count) const { return Window(0, first, width, count); }

  operator Plane<const T>() const
    requires(!std::is_const_v<T>)
  {
    return {data, width, height, pitch};
  }
};

// Copies `source` into the top-left corner of `destination`, leaving all padding alone.
template <class T>
void CopyPlane(std::type_identity_t<Plane<const T>> source, Plane<T> destination) {
  if (source.empty() || source.data == destination.data) return;
  const size_t row_bytes = source.width * sizeof(T);
  if (source.dense() && destination.pitch == source.pitch) {
    std::memcpy(destination.data, source.data, row_bytes * source.height);
    return;
  }
  for (int y = 0; y < source.height; ++y) std::memcpy(destination.row(y), source.row(y), row_bytes);
}

template <class T>
void FillPlane(Plane<T> plane, std::type_identity_t<T> value) {
  for (int y = 0; y < plane.height; ++y) std::fill_n(plane.row(y), plane.width, value);
}

}  // namespace zeltora
