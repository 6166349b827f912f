#include "nn/core/offset_heap.h"

#include "base/numeric.h"
#include "nn/core/image_array.h"

namespace zeltora::nn {
namespace {

constexpr uint32_t kGranule = 4;
constexpr uint32_t kFirstCapacity = 2;

ImageArray<FreeRange> RangeArray(NetImage net, Ref<OffsetHeap> heap) {
  return {net, net.at(heap), net.at(heap).ranges};
}

}  // namespace

KivoStatus mf_Kivo_OffsetHeap_Init(NetImage net, Ref<OffsetHeap> heap, uint32_t offset, uint32_t size) {
  const Ref<FreeRange> ranges = AllocateRecords<FreeRange>(net, kFirstCapacity);
  if (!ranges) return KivoStatus::kNoMemory;
  net.at(ranges) = {offset, size};
  net.at(heap) = {.capacity = kFirstCapacity, .count = 1, .ranges = ranges};
  return KivoStatus::kOk;
}

uint32_t mf_Kivo_OffsetHeap_Alloc(NetImage net, Ref<OffsetHeap> heap, uint32_t size) {
  const uint64_t need = RoundUp<uint64_t>(size, kGranule);
  const std::span<FreeRange> ranges = net.ranges(net.at(heap));
  for (uint32_t k = 0; k < ranges.size(); ++k) {
    if (ranges[k].size < need) continue;
    const uint32_t offset = ranges[k].TakeFront(static_cast<uint32_t>(need));
    if (ranges[k].size == 0) RangeArray(net, heap).Remove(k);
    return offset;
  }
  return 0;
}

KivoStatus mf_Kivo_OffsetHeap_Free(NetImage net, Ref<OffsetHeap> heap, uint32_t offset, uint32_t size) {
  const FreeRange freed = {offset, RoundUp(size, kGranule)};
  const std::span<FreeRange> ranges = net.ranges(net.at(heap));
  uint32_t k = 0;
  for (; k < ranges.size(); ++k) {
    if (ranges[k].Absorb(freed)) {
      if (k + 1 < ranges.size() && ranges[k].Absorb(ranges[k + 1])) RangeArray(net, heap).Remove(k + 1);
      return KivoStatus::kOk;
    }
    if (ranges[k].offset >= offset) break;
  }
  return RangeArray(net, heap).Insert(k, freed);
}

void mf_Kivo_OffsetHeap_Release(NetImage net, Ref<OffsetHeap> heap) {
  if (!heap) return;
  OffsetHeap& record = net.at(heap);
  FreeRecords(net, record.ranges, record.capacity);
  record = {};
}

}  // namespace zeltora::nn
