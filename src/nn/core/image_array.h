// The growth rule that U32Array and OffsetHeap share: both are {capacity, count, array in the image}.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nn/core/object_heap.h"

namespace zeltora::nn {

template <class T>
class ImageArray {
 public:
  template <class Record>
  ImageArray(NetImage net, Record& record, Ref<T>& first)
      : net_(net), capacity_(record.capacity), count_(record.count), first_(first) {}

  // Moves the elements to a block of `capacity`, which is at least their count.
  KivoStatus Reallocate(uint32_t capacity) {
    const Ref<T> block = capacity ? AllocateRecords<T>(net_, capacity) : Ref<T>{};
    if (capacity && !block) return KivoStatus::kNoMemory;
    std::ranges::copy(elements(), &net_.at(block));
    FreeRecords(net_, first_, capacity_);
    first_ = block;
    capacity_ = capacity;
    return KivoStatus::kOk;
  }

  KivoStatus MakeRoomForOne() {
    return count_ < capacity_ ? KivoStatus::kOk : Reallocate(capacity_ + capacity_ / 2 + 1);
  }

  KivoStatus Insert(uint32_t position, T value) {
    if (const KivoStatus status = MakeRoomForOne(); Failed(status)) return status;
    count_ += 1;
    const std::span<T> tail = elements().subspan(position);
    std::shift_right(tail.begin(), tail.end(), 1);
    tail.front() = value;
    return KivoStatus::kOk;
  }

  void Remove(uint32_t position) {
    const std::span<T> tail = elements().subspan(position);
    std::shift_left(tail.begin(), tail.end(), 1);
    count_ -= 1;
  }

 private:
  std::span<T> elements() const { return net_.at(first_, count_); }

  NetImage net_;
  Field<uint32_t>& capacity_;
  Field<uint32_t>& count_;
  Ref<T>& first_;
};

}  // namespace zeltora::nn
