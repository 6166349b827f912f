// Temporary buffers of the CPU operators, aligned for NEON.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeltora::nn {

inline constexpr size_t kBufferAlignment = 16;

// From the process heap; null when that is exhausted.
void* mf_Kivo_FastMalloc_Align16Byte(size_t bytes);
void mf_Kivo_FastFree_Align16Byte(void* buffer);

// From an operator's scratch, which is charged `bytes` + 16; null when it is too small. The base does not
// advance, so a scratch serves one buffer at a time. Without any scratch (a null base and nothing
// remaining) the buffer comes from the process heap.
void* mf_Kivo_ScratchMalloc_Align16Byte(size_t bytes, int32_t* remaining, void* const* base);
void mf_Kivo_ScratchFree_Align16Byte(void* buffer, const void* base);

}  // namespace zeltora::nn
