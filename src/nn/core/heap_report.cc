/*
 * Prints two kinds of free list through one printer: each report passes a count and a function
 * that fetches the k-th range, so the printer need not know how the ranges are stored.
 */
#include "nn/core/heap_report.h"

#include <cstdio>

#include "nn/core/object_heap.h"

namespace zeltora::nn {
namespace {

template <class RangeAt>
void PrintRanges(uint32_t count, RangeAt range_at) {
  uint32_t total = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const FreeRange range = range_at(k);
    std::printf("\tBase = %d Size = %d\n", range.offset.get(), range.size.get());
    // The sum says nothing of the largest block: ranges of 16 and 48 bytes give 64, though neither
    // holds 64.
    total += range.size;
  }
  std::printf("\tTotal free count = %d Bytes\n", total);
}

}  // namespace

void mf_Kivo_ObjectHeap_Report(NetImage net) {
  const uint32_t count = net.header().free_range_count;
  std::printf("\tMemory Size = %d Free Count = %d\n", net.header().image_size.get(), count);
  PrintRanges(count, [net](uint32_t k) { return FreeEntry(net, k); });
}

void mf_Kivo_OffsetHeap_Report(NetImage net, Ref<OffsetHeap> heap) {
  const OffsetHeap& record = net.at(heap);
  std::printf("\tFree Count = %d\n", record.count.get());
  // Capturing by reference is enough, as PrintRanges calls the function only before it returns.
  PrintRanges(record.count, [&](uint32_t k) { return net.ranges(record)[k]; });
}

void mf_Kivo_ReportHeaps(NetImage net) {
  std::puts("Report Object Heap:");
  mf_Kivo_ObjectHeap_Report(net);
  std::puts("Report Parameter Heap:");
  mf_Kivo_OffsetHeap_Report(net, kParameterHeap);
}

}  // namespace zeltora::nn
