// Working memory of an operator. The network's writer plans it in the workspace and leaves its offset in the
// OpEnv; networks of older writers have none, and their operators go to the heap on every call. Scratch is
// undefined on entry and belongs to the next node afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "nn/core/aligned_alloc.h"
#include "nn/core/net_image.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

// The first writer builds that plan a kind of scratch.
inline constexpr uint32_t kBuildWithScratch = 45;
inline constexpr uint32_t kBuildWithSoftmaxScratch = 60;
inline constexpr uint32_t kBuildWithSizedScratch = 283;

// How most OpEnvs begin. An operator with other words declares its own.
struct ScratchEnv {
  ObjectCode code;
  Field<uint32_t> scratch;
};

struct SizedScratchEnv {
  ObjectCode code;
  Field<uint32_t> scratch;
  Field<uint32_t> scratch_size;
};

struct TwoScratchEnv {
  ObjectCode code;
  Field<uint32_t> scratch;
  Field<uint32_t> second_scratch;
};

// The scratch at a workspace offset, from its first multiple of 16 bytes.
template <class T>
T* ScratchAt(Node node, uint32_t offset) {
  const auto address = std::bit_cast<ptrdiff_t>(node.net().workspace(offset));
  return std::bit_cast<T*>(AlignUp(address, kBufferAlignment));
}

template <class T>
T* ScratchOf(Node node) {
  return ScratchAt<T>(node, node.env<ScratchEnv>().scratch);
}

// Whether an operator rounds its scratch address up to 16 bytes or takes it as it is.
enum class ScratchPlace { kAligned, kExact };

// A buffer for the length of one call: scratch, or a heap block, aligned to 16 bytes, that it frees.
class TempBuffer {
 public:
  TempBuffer() = default;
  TempBuffer(TempBuffer&& other) noexcept { *this = std::move(other); }
  TempBuffer& operator=(TempBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(scratch_base_, other.scratch_base_);
    return *this;
  }
  ~TempBuffer() { mf_Kivo_ScratchFree_Align16Byte(data_, scratch_base_); }

  // The scratch at `offset`, unchecked, in a network of `first_build` or later; else `bytes` of the heap.
  static TempBuffer Take(Node node, uint32_t offset, size_t bytes, uint32_t first_build = kBuildWithScratch,
                         ScratchPlace place = ScratchPlace::kAligned) {
    if (node.net().writer_build() < first_build) return {mf_Kivo_FastMalloc_Align16Byte(bytes), nullptr};
    void* scratch =
        place == ScratchPlace::kAligned ? ScratchAt<void>(node, offset) : node.net().workspace<void>(offset);
    return {scratch, scratch};
  }

  // False when the heap is exhausted or a SizedScratch is too small.
  explicit operator bool() const { return data_ != nullptr; }

  template <class T>
  T* as() const {
    return static_cast<T*>(data_);
  }

 private:
  friend class SizedScratch;

  TempBuffer(void* data, const void* scratch_base) : data_(data), scratch_base_(scratch_base) {}

  void* data_ = nullptr;
  const void* scratch_base_ = nullptr;  // null for a heap block
};

// A scratch whose size the OpEnv records. Below kBuildWithSizedScratch its buffers come from the heap.
class SizedScratch {
 public:
  // What a buffer takes of the size.
  static constexpr size_t Charge(size_t bytes) { return bytes + kBufferAlignment; }

  SizedScratch(Node node, uint32_t offset, uint32_t size) {
    if (node.net().writer_build() < kBuildWithSizedScratch) return;
    base_ = node.net().workspace(offset);
    remaining_ = static_cast<int32_t>(size);
  }

  explicit SizedScratch(Node node)
      : SizedScratch(node, node.env<SizedScratchEnv>().scratch, node.env<SizedScratchEnv>().scratch_size) {}

  // Every buffer is charged for good, yet all begin at the base. To hold two at once, `skip` the first's
  // Charge.
  TempBuffer Take(size_t bytes, size_t skip = 0) {
    void* const base = base_ ? base_ + skip : nullptr;
    return {mf_Kivo_ScratchMalloc_Align16Byte(bytes, &remaining_, &base), base};
  }

 private:
  std::byte* base_ = nullptr;
  int32_t remaining_ = 0;
};

}  // namespace zeltora::nn
