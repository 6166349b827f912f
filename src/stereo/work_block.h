// Several planes in one allocation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/buffer.h"
#include "base/numeric.h"
#include "base/plane.h"

namespace zeltora {

class WorkBlock {
 public:
  // Calls `carve` twice: to learn the size, and to hand out uninitialised memory. It takes its parts with
  // TakePlane and TakeArray, and must not look into them.
  template <class Carve>
  [[nodiscard]] bool Allocate(HostHeap heap, Carve&& carve) {
    bytes_.Reset();
    used_ = 0;
    carve();
    if (!bytes_.Allocate(std::max<size_t>(used_, 1), heap)) return false;
    used_ = 0;
    carve();
    return true;
  }

  template <class Carve>
  [[nodiscard]] bool AllocateZeroed(HostHeap heap, Carve&& carve) {
    if (!Allocate(heap, carve)) return false;
    std::memset(bytes_.data(), 0, bytes_.size());
    return true;
  }

  template <class T>
  std::span<T> TakeArray(size_t count) {
    const size_t start = RoundUp(used_, alignof(std::max_align_t));
    used_ = start + count * sizeof(T);
    return bytes_ ? std::span(reinterpret_cast<T*>(bytes_.data() + start), count) : std::span<T>();
  }

  template <class T = uint8_t>
  Plane<T> TakePlane(int width, int height) {
    return {TakeArray<T>(static_cast<size_t>(width) * height).data(), width, height, width};
  }

  explicit operator bool() const { return static_cast<bool>(bytes_); }

 private:
  HostBuffer<std::byte> bytes_;
  size_t used_ = 0;
};

// The samples of a dense plane.
template <class T>
std::span<T> Flat(Plane<T> plane) {
  return {plane.data, static_cast<size_t>(plane.width) * plane.height};
}

}  // namespace zeltora
