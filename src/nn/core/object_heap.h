// The allocator of an image's own free space; no record of a network comes from the process heap.
//
// Free ranges are listed at the very end of the image, growing downwards in ascending order of offset. The
// last is the wilderness, which ends where the list begins and trades 8 bytes with it for each entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/net_image.h"

namespace zeltora::nn {

inline constexpr uint32_t kObjectAlignment = 8;

// Makes `block` an empty heap; its first two words are those of the NetHeader. Null when it is too small.
void* mf_Kivo_ObjectHeap_Init(void* block, uint32_t size);

// First fit; 0 when nothing fits. The wilderness is never consumed whole.
uint32_t mf_Kivo_ObjectHeap_Alloc(NetImage net, uint32_t size);

// A block that the list cannot take, for want of room for its entry, stays lost.
void mf_Kivo_ObjectHeap_Free(NetImage net, uint32_t offset, uint32_t size);

// Free ranges count from the end of the image; the last is the wilderness.
FreeRange& FreeEntry(NetImage net, uint32_t index);
FreeRange& Wilderness(NetImage net);

// `count` uninitialised records, or none.
template <class T>
Ref<T> AllocateRecords(NetImage net, uint32_t count = 1) {
  const uint64_t bytes = uint64_t{count} * sizeof(T);
  return {bytes <= UINT32_MAX ? mf_Kivo_ObjectHeap_Alloc(net, static_cast<uint32_t>(bytes)) : 0};
}

template <class T>
void FreeRecords(NetImage net, Ref<T> first, uint32_t count = 1) {
  mf_Kivo_ObjectHeap_Free(net, first.offset, static_cast<uint32_t>(count * sizeof(T)));
}

// float32, kNchw, scale 1, every dim and alignment 1.
TensorRecord NewTensorRecord();

// Holds a NewTensorRecord; none when the image is full.
Ref<TensorRecord> mf_Kivo_Tensor_Create(NetImage net);
void mf_Kivo_Tensor_Free(NetImage net, Ref<TensorRecord> tensor);

}  // namespace zeltora::nn
