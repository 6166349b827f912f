// Owners of memory. None of them throws: an allocation that fails leaves the owner empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "base/plane.h"
#include "hostkit/hostkit.h"

namespace zeltora {

// One of the platform's heaps.
struct HostHeap {
  HostMemHandle handle = nullptr;

  void* Allocate(size_t bytes) const { return HostMemAlloc(handle, bytes); }
  void Free(void* block) const { HostMemFree(handle, block); }
};

struct StandardHeap {
  void* Allocate(size_t bytes) const { return std::malloc(bytes); }
  void Free(void* block) const { std::free(block); }
};

// An array of plain values.
template <class T, class Heap>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));

 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept { swap(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    Buffer(std::move(other)).swap(*this);
    return *this;
  }
  ~Buffer() {
    if (data_) heap_.Free(data_);
  }

  // Replaces the contents by `count` uninitialised values. Asking for none fails.
  [[nodiscard]] bool Allocate(size_t count, Heap heap = {}) {
    Reset();
    if (count == 0 || count > PTRDIFF_MAX / sizeof(T)) return false;
    heap_ = heap;
    data_ = static_cast<T*>(heap_.Allocate(count * sizeof(T)));
    size_ = data_ ? count : 0;
    return data_ != nullptr;
  }

  [[nodiscard]] bool AllocateZeroed(size_t count, Heap heap = {}) {
    if (!Allocate(count, heap)) return false;
    std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
    return true;
  }

  // Keeps a block that is already large enough, contents included.
  [[nodiscard]] bool Reserve(size_t count, Heap heap = {}) { return count <= size_ || Allocate(count, heap); }

  void Reset() { Buffer().swap(*this); }

  void swap(Buffer& other) noexcept {
    std::swap(heap_, other.heap_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  explicit operator bool() const { return data_ != nullptr; }
  size_t size() const { return size_; }
  T* data() const { return data_; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](size_t index) const { return data_[index]; }
  std::span<T> span() const { return {data_, size_}; }

 private:
  [[no_unique_address]] Heap heap_;
  T* data_ = nullptr;
  size_t size_ = 0;
};

template <class T>
using HostBuffer = Buffer<T, HostHeap>;
template <class T>
using HeapBuffer = Buffer<T, StandardHeap>;

// A plane that owns its samples. Rows are dense unless a pitch is given.
template <class T, class Heap = HostHeap>
class PlaneBuffer {
 public:
  // Replaces the contents by zeros.
  [[nodiscard]] bool Allocate(int width, int height, Heap heap = {}, int pitch = 0) {
    width_ = width;
    height_ = height;
    pitch_ = std::max(pitch, width);
    const bool valid = width > 0 && height > 0;
    return samples_.AllocateZeroed(valid ? static_cast<size_t>(pitch_) * height : 0, heap);
  }

  void Reset() { samples_.Reset(); }

  explicit operator bool() const { return static_cast<bool>(samples_); }
  Plane<T> view() const { return samples_ ? Plane<T>{samples_.data(), width_, height_, pitch_} : Plane<T>{}; }

 private:
  Buffer<T, Heap> samples_;
  int width_ = 0;
  int height_ = 0;
  int pitch_ = 0;
};

// One object on a platform heap.
template <class T>
struct HostDeleter {
  HostHeap heap;

  void operator()(T* object) const {
    object->~T();
    heap.Free(object);
  }
};

template <class T>
using HostPtr = std::unique_ptr<T, HostDeleter<T>>;

// Null when there is no memory. T's constructor must not throw.
template <class T, class... Args>
HostPtr<T> MakeOnHost(HostHeap heap, Args&&... args) {
  void* block = heap.Allocate(sizeof(T));
  return HostPtr<T>(block ? new (block) T(std::forward<Args>(args)...) : nullptr, {heap});
}

}  // namespace zeltora
