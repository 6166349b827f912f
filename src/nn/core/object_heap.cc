#include "nn/core/object_heap.h"

#include "base/numeric.h"

namespace zeltora::nn {
namespace {

constexpr uint32_t kEntryBytes = sizeof(FreeRange);
constexpr uint32_t kHeapWordsBytes = offsetof(NetHeader, api);

uint32_t EntryCount(NetImage net) { return net.header().free_range_count; }

void RemoveEntry(NetImage net, uint32_t index) {
  for (uint32_t k = index; k + 1 < EntryCount(net); ++k) FreeEntry(net, k) = FreeEntry(net, k + 1);
  net.header().free_range_count -= 1;
  Wilderness(net).size += kEntryBytes;
}

void InsertEntry(NetImage net, uint32_t index, FreeRange range) {
  if (Wilderness(net).size <= 2 * kEntryBytes) return;
  Wilderness(net).size -= kEntryBytes;
  for (uint32_t k = EntryCount(net); k > index; --k) FreeEntry(net, k) = FreeEntry(net, k - 1);
  FreeEntry(net, index) = range;
  net.header().free_range_count += 1;
}

}  // namespace

FreeRange& FreeEntry(NetImage net, uint32_t index) {
  return net.at(Ref<FreeRange>{net.header().image_size - kEntryBytes * (index + 1)});
}

FreeRange& Wilderness(NetImage net) { return FreeEntry(net, EntryCount(net) - 1); }

void* mf_Kivo_ObjectHeap_Init(void* block, uint32_t size) {
  if (!block || size <= kHeapWordsBytes + kEntryBytes) return nullptr;
  const NetImage net(block);
  const uint32_t usable = RoundDown(size, kObjectAlignment);
  net.header().image_size = usable;
  net.header().free_range_count = 1;
  Wilderness(net) = {kHeapWordsBytes, usable - kHeapWordsBytes - kEntryBytes};
  return block;
}

uint32_t mf_Kivo_ObjectHeap_Alloc(NetImage net, uint32_t size) {
  const uint64_t need = RoundUp<uint64_t>(size, kObjectAlignment);
  for (uint32_t k = 0; k < EntryCount(net); ++k) {
    FreeRange& entry = FreeEntry(net, k);
    if (entry.size > need) return entry.TakeFront(static_cast<uint32_t>(need));
    if (entry.size == need && &entry != &Wilderness(net)) {
      const uint32_t offset = entry.offset;
      RemoveEntry(net, k);
      return offset;
    }
  }
  return 0;
}

void mf_Kivo_ObjectHeap_Free(NetImage net, uint32_t offset, uint32_t size) {
  if (offset == 0 || size == 0) return;
  const FreeRange freed = {offset, RoundUp(size, kObjectAlignment)};
  for (uint32_t k = 0; k < EntryCount(net); ++k) {
    FreeRange& entry = FreeEntry(net, k);
    if (entry.Absorb(freed)) {
      if (k + 1 < EntryCount(net) && entry.Absorb(FreeEntry(net, k + 1))) RemoveEntry(net, k + 1);
      return;
    }
    if (entry.offset >= offset) return InsertEntry(net, k, freed);
  }
}

TensorRecord NewTensorRecord() {
  TensorRecord tensor{};
  tensor.type = DataTypeCode::kFloat32;
  tensor.layout = LayoutCode::kNchw;
  tensor.align = Dims{};
  tensor.dims = Dims{};
  tensor.scale = 1.0f;
  return tensor;
}

Ref<TensorRecord> mf_Kivo_Tensor_Create(NetImage net) {
  const Ref<TensorRecord> tensor = AllocateRecords<TensorRecord>(net);
  if (tensor) net.at(tensor) = NewTensorRecord();
  return tensor;
}

void mf_Kivo_Tensor_Free(NetImage net, Ref<TensorRecord> tensor) { FreeRecords(net, tensor); }

}  // namespace zeltora::nn
