/*
 * Lays out a CPU network's working memory while the network is being written. A plan starts empty,
 * buffers are then placed and unplaced as ranges of an offset heap, and finalising replaces the
 * heap and the placement records with a plain list of offsets and a block size. Only offsets are
 * handed out here; no buffer memory is touched.
 */
#include <algorithm>

#include "base/numeric.h"
#include "nn/core/aligned_alloc.h"
#include "nn/core/cpu_backend.h"
#include "nn/core/cpu_memory_plan.h"
#include "nn/core/lists.h"
#include "nn/core/net_building.h"
#include "nn/core/object_heap.h"
#include "nn/core/offset_heap.h"

namespace zeltora::nn {
namespace {

// 0 when it does not fit in a word.
uint32_t PlacedSize(uint32_t bytes) { return RoundUp<uint32_t>(bytes, kBufferAlignment); }

// Turns the placement records into the list of offsets that a run reads.
KivoStatus ListPlacements(NetImage net, CpuMemoryPlan& plan) {
  RefArray<Placement>& placements = net.at(plan.placements);
  // The list is made before any placement is freed, so a failure leaves plan.placements whole and
  // a later Finalize can try again.
  if (const KivoStatus status = mf_Kivo_OffsetList_Init(net, plan.offsets, placements.count);
      Failed(status)) {
    return status;
  }
  auto offset = net.items<Field<uint32_t>>(plan.offsets).begin();
  for (const Ref<Placement> placement : net.items(placements)) {
    *offset++ = net.at(placement).offset;
    FreeRecords(net, placement);
  }
  // The array goes after the loop, which reads the Refs from it.
  mf_Kivo_U32Array_Free(net, placements);
  FreeRecords(net, plan.placements);
  // The empty Ref is what Finalize takes as the sign of a finished plan.
  plan.placements = {};
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_CpuGraphMgr_CreateMemoryPlan(const GraphManager&, NetImage net, Ref<MemoryPlan>* plan) {
  const Ref<CpuMemoryPlan> created = AllocateRecords<CpuMemoryPlan>(net);
  if (!created) return KivoStatus::kNoMemory;
  net.at(created) = {};
  // On failure the record is given back and *plan is left as it was.
  if (const KivoStatus status = mf_Kivo_CpuMemPlan_Init(net, net.at(created.as<MemoryPlan>()));
      Failed(status)) {
    FreeRecords(net, created);
    return status;
  }
  *plan = created.as<MemoryPlan>();
  return KivoStatus::kOk;
}

uint32_t mf_Kivo_CpuMemPlan_Place(NetImage net, Ref<MemoryPlan> plan_ref, uint32_t bytes) {
  CpuMemoryPlan& plan = net.at(plan_ref.as<CpuMemoryPlan>());
  const uint32_t size = PlacedSize(bytes);
  // PlacedSize gives 0 for a size that wraps when rounded up, and 0 < bytes then yields offset 0,
  // the sign of failure, without asking the heap.
  const uint32_t offset = size < bytes ? 0 : mf_Kivo_OffsetHeap_Alloc(net, plan.heap(), size);
  // A high-water mark that Unplace does not lower. A 64-byte buffer at 128 raises it to 192, and a
  // later one that ends at 96 leaves it there.
  if (offset != 0) plan.block_size = std::max(plan.block_size.get(), offset + size);
  return offset;
}

// `bytes` must be what Place was given, since it is rounded again here to find the size of the
// range.
KivoStatus mf_Kivo_CpuMemPlan_Unplace(NetImage net, Ref<MemoryPlan> plan, uint32_t offset, uint32_t bytes) {
  if (bytes == 0) return KivoStatus::kOk;
  return mf_Kivo_OffsetHeap_Free(net, net.at(plan.as<CpuMemoryPlan>()).heap(), offset, PlacedSize(bytes));
}

KivoStatus mf_Kivo_CpuMemPlan_Finalize(NetImage net, Ref<MemoryPlan> plan_ref) {
  CpuMemoryPlan& plan = net.at(plan_ref.as<CpuMemoryPlan>());
  if (!plan.placements) return KivoStatus::kOk;  // finalised already
  if (plan.heap()) {
    mf_Kivo_OffsetHeap_Release(net, plan.heap());
    FreeRecords(net, plan.heap());
    // Cleared so that a second call, after ListPlacements has failed, does not release the heap
    // twice.
    plan.heap_or_reservation = 0;
  }
  if (const KivoStatus status = ListPlacements(net, plan); Failed(status)) return status;
  // Comes after the step that can fail, so the bias is taken off only once. The max turns a
  // block_size below the bias into 0, where a plain subtraction would wrap.
  plan.block_size = std::max(plan.block_size.get(), kRegionBias) - kRegionBias;  // offsets start at the bias
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
