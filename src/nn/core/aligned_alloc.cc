/*
 * Hands out 16-byte aligned buffers, cut either from an oversized heap block or from scratch
 * memory that the caller lends. A heap buffer keeps its block's address just below itself, so the
 * free side needs nothing but the buffer.
 */
#include "nn/core/aligned_alloc.h"

#include <bit>
#include <cstdlib>

#include "base/numeric.h"

namespace zeltora::nn {
namespace {

std::byte* AlignUp(std::byte* address) {
  const auto value = std::bit_cast<uintptr_t>(address);
  return address + (RoundUp(value, kBufferAlignment) - value);
}

// Where a heap buffer remembers the block it was cut from.
void*& BlockOf(void* buffer) { return static_cast<void**>(buffer)[-1]; }

}  // namespace

void* mf_Kivo_FastMalloc_Align16Byte(size_t bytes) {
  constexpr size_t kOverhead = sizeof(void*) + kBufferAlignment;
  if (bytes > PTRDIFF_MAX - kOverhead) return nullptr;
  auto* block = static_cast<std::byte*>(std::malloc(bytes + kOverhead));
  if (!block) return nullptr;
  // Skipping one pointer first leaves room for BlockOf. With 8-byte pointers, a block at 0x1000
  // gives a buffer at 0x1010 and the slot at 0x1008.
  void* buffer = AlignUp(block + sizeof(void*));
  BlockOf(buffer) = block;
  return buffer;
}

void mf_Kivo_FastFree_Align16Byte(void* buffer) {
  if (buffer) std::free(BlockOf(buffer));
}

void* mf_Kivo_ScratchMalloc_Align16Byte(size_t bytes, int32_t* remaining, void* const* base) {
  if (!*base) return *remaining == 0 ? mf_Kivo_FastMalloc_Align16Byte(bytes) : nullptr;
  // With 100 bytes remaining, 84 are usable, and a request for 50 leaves 34.
  const int64_t usable = int64_t{*remaining} - int64_t{kBufferAlignment};
  if (usable < 0 || bytes > static_cast<size_t>(usable)) return nullptr;
  *remaining = static_cast<int32_t>(usable - static_cast<int64_t>(bytes));
  return AlignUp(static_cast<std::byte*>(*base));
}

void mf_Kivo_ScratchFree_Align16Byte(void* buffer, const void* base) {
  if (!base) mf_Kivo_FastFree_Align16Byte(buffer);
}

}  // namespace zeltora::nn
