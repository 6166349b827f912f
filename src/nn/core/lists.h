// The two containers of an image. When the image is full, a call returns kNoMemory and changes nothing.
#pragma once

#include <cstdint>
#include <span>

#include "nn/core/net_image.h"

namespace zeltora::nn {

// `count` zeros.
KivoStatus mf_Kivo_OffsetList_Init(NetImage net, OffsetList& list, uint32_t count);
// A list of none or one owns nothing and is left as it is.
void mf_Kivo_OffsetList_Free(NetImage net, OffsetList& list);

// A new, empty array. Its old block, if any, is not freed; a capacity of 0 leaves it with none, so that no
// later insertion writes through an offset of 0.
KivoStatus mf_Kivo_U32Array_Init(NetImage net, U32Array& array, uint32_t capacity);
void mf_Kivo_U32Array_Free(NetImage net, U32Array& array);
// Meant for offsets: it drops a value of 0, as it does a position beyond the end.
KivoStatus mf_Kivo_U32Array_Insert(NetImage net, U32Array& array, uint32_t position, uint32_t value);
// Stores 0 like any other value.
KivoStatus AppendValue(NetImage net, U32Array& array, uint32_t value);
KivoStatus ReserveValues(NetImage net, U32Array& array, uint32_t capacity);
bool mf_Kivo_U32Array_Contains(NetImage net, const U32Array& array, uint32_t value);
void mf_Kivo_U32Array_RemoveAt(NetImage net, U32Array& array, uint32_t position);
KivoStatus mf_Kivo_U32Array_ShrinkToFit(NetImage net, U32Array& array);

// The index of `value` in a strictly ascending array, or -1.
int32_t mf_Kivo_BinarySearchU32(const Field<uint32_t>* array, int32_t count, uint32_t value);

}  // namespace zeltora::nn
