#include "nn/core/lists.h"

#include <algorithm>

#include "nn/core/image_array.h"

namespace zeltora::nn {
namespace {

using Word = Field<uint32_t>;

ImageArray<Word> WordArray(NetImage net, U32Array& array) { return {net, array, array.values}; }

}  // namespace

KivoStatus mf_Kivo_OffsetList_Init(NetImage net, OffsetList& list, uint32_t count) {
  Ref<Word> array{};
  if (count > 1) {
    array = AllocateRecords<Word>(net, count);
    if (!array) return KivoStatus::kNoMemory;
    std::ranges::fill(net.at(array, count), Word{0});
  }
  list = {.first = array.offset, .count = count};
  return KivoStatus::kOk;
}

void mf_Kivo_OffsetList_Free(NetImage net, OffsetList& list) {
  if (list.count <= 1) return;
  FreeRecords(net, Ref<Word>{list.first}, list.count);
  list = {};
}

KivoStatus mf_Kivo_U32Array_Init(NetImage net, U32Array& array, uint32_t capacity) {
  U32Array fresh{};
  const KivoStatus status = ReserveValues(net, fresh, capacity);
  if (!Failed(status)) array = fresh;
  return status;
}

void mf_Kivo_U32Array_Free(NetImage net, U32Array& array) {
  FreeRecords(net, array.values, array.capacity);
  array = {};
}

KivoStatus mf_Kivo_U32Array_Insert(NetImage net, U32Array& array, uint32_t position, uint32_t value) {
  if (position > array.count) return KivoStatus::kOk;
  ImageArray<Word> words = WordArray(net, array);
  return value == 0 ? words.MakeRoomForOne() : words.Insert(position, value);
}

KivoStatus AppendValue(NetImage net, U32Array& array, uint32_t value) {
  return WordArray(net, array).Insert(array.count, value);
}

KivoStatus ReserveValues(NetImage net, U32Array& array, uint32_t capacity) {
  return capacity <= array.capacity ? KivoStatus::kOk : WordArray(net, array).Reallocate(capacity);
}

bool mf_Kivo_U32Array_Contains(NetImage net, const U32Array& array, uint32_t value) {
  return std::ranges::any_of(net.values(array), [value](uint32_t word) { return word == value; });
}

void mf_Kivo_U32Array_RemoveAt(NetImage net, U32Array& array, uint32_t position) {
  if (position < array.count) WordArray(net, array).Remove(position);
}

KivoStatus mf_Kivo_U32Array_ShrinkToFit(NetImage net, U32Array& array) {
  return array.count < array.capacity ? WordArray(net, array).Reallocate(array.count) : KivoStatus::kOk;
}

int32_t mf_Kivo_BinarySearchU32(const Field<uint32_t>* array, int32_t count, uint32_t value) {
  int32_t low = 0;
  int32_t high = std::max(count, 0) - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const uint32_t probe = array[middle];
    if (probe == value) return middle;
    if (probe < value) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

}  // namespace zeltora::nn
