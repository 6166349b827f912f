// The allocator of offsets in a region outside the image: the weights, the workspace, a plan's block. Its
// list of free ranges lives in the image; when that is full, a call returns kNoMemory and changes nothing.
#pragma once

#include <cstdint>

#include "nn/core/net_image.h"

namespace zeltora::nn {

KivoStatus mf_Kivo_OffsetHeap_Init(NetImage net, Ref<OffsetHeap> heap, uint32_t offset, uint32_t size);

// First fit, in multiples of 4 bytes; 0 when nothing fits.
uint32_t mf_Kivo_OffsetHeap_Alloc(NetImage net, Ref<OffsetHeap> heap, uint32_t size);
// Merges with the ranges that the freed one touches. An empty range that touches none is listed as a range
// of its own.
KivoStatus mf_Kivo_OffsetHeap_Free(NetImage net, Ref<OffsetHeap> heap, uint32_t offset, uint32_t size);

// Frees the list, not the record.
void mf_Kivo_OffsetHeap_Release(NetImage net, Ref<OffsetHeap> heap);

}  // namespace zeltora::nn
