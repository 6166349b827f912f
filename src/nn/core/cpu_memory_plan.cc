/*
 * Keeps each tensor that has a data slot at a fixed offset in one workspace block and turns the
 * offsets into addresses. Init sets up the heap and the placement list for building. At run time
 * Reserve takes the block, BindTensor computes addresses in it, and ReleaseBlock gives it back.
 * Reserve must come before BindTensor, because it sets the block_offset that the addresses
 * contain.
 */
#include "nn/core/cpu_memory_plan.h"

#include <algorithm>
#include <cstdio>

#include "nn/core/image_audit.h"
#include "nn/core/lists.h"
#include "nn/core/object_heap.h"
#include "nn/core/offset_heap.h"
#include "nn/core/tensor_size.h"

namespace zeltora::nn {
namespace {

constexpr uint32_t kPlacementRegionSize = 0xDFFFFFF8;
constexpr uint32_t kFirstPlacementCapacity = 4;

CpuMemoryPlan& CpuPlan(NetImage net, Ref<MemoryPlan> plan) { return net.at(plan.as<CpuMemoryPlan>()); }

// The planned offset of the block's first byte. Early writers counted from 0.
uint32_t FirstPlannedOffset(NetImage net) {
  return net.writer_build() >= kFirstBiasedBuild ? kRegionBias : 0;
}

void FreeBuildingState(NetImage net, Ref<OffsetHeap> heap, Ref<RefArray<Placement>> placements) {
  mf_Kivo_OffsetHeap_Release(net, heap);
  FreeRecords(net, heap);
  // The array's storage goes first, while the record that refers to it can still be read.
  if (placements) mf_Kivo_U32Array_Free(net, net.at(placements));
  FreeRecords(net, placements);
}

// The zeroes matter when Init stops halfway: FreeBuildingState then gets records that were
// allocated but not yet initialised.
template <class T>
Ref<T> AllocateZeroed(NetImage net) {
  const Ref<T> record = AllocateRecords<T>(net);
  if (record) net.at(record) = {};
  return record;
}

// Data slots count from 1, and 0 marks a tensor without a place in the block, which has nothing to
// check.
bool FitsInBlock(NetImage net, const CpuMemoryPlan& plan, const TensorRecord& tensor) {
  if (tensor.data_slot == 0) return true;
  if (tensor.data_slot > plan.offsets.count) return false;
  const uint32_t offset = net.element(plan.offsets, tensor.data_slot - 1);
  const uint32_t first = FirstPlannedOffset(net);
  // The first comparison keeps the subtraction from wrapping. Where offsets count from 0, 128
  // bytes at offset 128 just fit a block of 256, and 129 do not.
  return offset >= first && offset - first + CpuActivationBytes(tensor) <= plan.block_size;
}

bool AuditPlan(ImageAudit& audit, Ref<MemoryPlan> ref) {
  const NetImage net = audit.net();
  const CpuMemoryPlan& plan = CpuPlan(net, ref);
  // The order matters: the offsets are claimed before FitsInBlock reads any of them.
  return plan.block_size <= net.header().workspace_size && audit.Claim(plan.offsets) &&
         std::ranges::all_of(net.items(net.header().tensors), [&](Ref<TensorRecord> tensor) {
           return FitsInBlock(net, plan, net.at(tensor));
         });
}

void ForgetReservation(NetImage net, Ref<MemoryPlan> plan) { CpuPlan(net, plan).heap_or_reservation = 0; }

}  // namespace

constexpr PlanDescriptor kCpuMemoryPlan = {
    .code = OpCode::kCpuMemoryPlan,
    .size = sizeof(CpuMemoryPlan),
    .init = mf_Kivo_CpuMemPlan_Init,
    .deinit = mf_Kivo_CpuMemPlan_Deinit,
    .finalize = mf_Kivo_CpuMemPlan_Finalize,
    .reserve = mf_Kivo_CpuMemPlan_Reserve,
    .bind_tensor = mf_Kivo_CpuMemPlan_BindTensor,
    .unbind_tensor = mf_Kivo_CpuMemPlan_UnbindTensor,
    .release_block = mf_Kivo_CpuMemPlan_ReleaseBlock,
    .audit = AuditPlan,
    .clear_pointers = ForgetReservation,
};

KivoStatus mf_Kivo_CpuMemPlan_Init(NetImage net, MemoryPlan& plan) {
  const auto heap = AllocateZeroed<OffsetHeap>(net);
  const auto placements = AllocateZeroed<RefArray<Placement>>(net);
  // The chain stops at the first failure, so neither init runs unless both records exist.
  if (!heap || !placements || Failed(mf_Kivo_OffsetHeap_Init(net, heap, kRegionBias, kPlacementRegionSize)) ||
      Failed(mf_Kivo_U32Array_Init(net, net.at(placements), kFirstPlacementCapacity))) {
    FreeBuildingState(net, heap, placements);
    return KivoStatus::kNoMemory;
  }
  // Written only after all steps have succeeded, so a failed Init leaves the plan record as it
  // was.
  CpuPlan(net, net.RefOf(plan)) = {.code = ObjectCode::Stored(OpCode::kCpuMemoryPlan),
                                   .heap_or_reservation = heap.offset,
                                   .placements = placements};
  return KivoStatus::kOk;
}

void mf_Kivo_CpuMemPlan_Deinit(NetImage net, MemoryPlan& plan) {
  mf_Kivo_OffsetList_Free(net, CpuPlan(net, net.RefOf(plan)).offsets);
}

KivoStatus mf_Kivo_CpuMemPlan_Reserve(NetImage net, Ref<MemoryPlan> plan) {
  CpuMemoryPlan& record = CpuPlan(net, plan);
  const uint32_t block = mf_Kivo_OffsetHeap_Alloc(net, kWorkspaceHeap, record.block_size);
  if (block == 0) return KivoStatus::kNoMemory;
  record.heap_or_reservation = block;
  // Takes out the bias that planned offsets already contain. If they start at 8, a block at 4096
  // gives 4088, and a tensor planned at 8 lands at 4096 again.
  record.block_offset = block - FirstPlannedOffset(net);
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_CpuMemPlan_BindTensor(NetImage net, Ref<MemoryPlan> plan, Ref<TensorRecord> tensor) {
  TensorRecord& record = net.at(tensor);
  // A tensor without a data slot keeps its data pointer, and that counts as success.
  if (record.data_slot == 0) return KivoStatus::kOk;
  const CpuMemoryPlan& places = CpuPlan(net, plan);
  const uintptr_t base = net.header().workspace_base;
  const uintptr_t address = base + places.block_offset + net.element(places.offsets, record.data_slot - 1);
  record.data = std::bit_cast<void*>(address);
  if (address < base) std::printf("Ptr Err: %p %p \n", std::bit_cast<void*>(base), record.data.get());
  return KivoStatus::kOk;
}

void mf_Kivo_CpuMemPlan_UnbindTensor(NetImage net, Ref<MemoryPlan>, Ref<TensorRecord> tensor) {
  net.at(tensor).data = nullptr;
}

KivoStatus mf_Kivo_CpuMemPlan_ReleaseBlock(NetImage net, Ref<MemoryPlan> plan) {
  const CpuMemoryPlan& record = CpuPlan(net, plan);
  // Clearing the reservation after the free makes a second call harmless. The size must be the one
  // Reserve asked for, so block_size may not change in between.
  if (record.heap_or_reservation != 0) {
    mf_Kivo_OffsetHeap_Free(net, kWorkspaceHeap, record.heap_or_reservation, record.block_size);
    ForgetReservation(net, plan);
  }
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
