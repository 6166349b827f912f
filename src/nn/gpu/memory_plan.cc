/*
 * Carries out a network's memory plan: it creates one memory object for each block and lends it to
 * the tensors that the plan assigns to that block. Control enters through kGpuMemoryPlan, whose
 * slots allocate, bind, unbind and release. The block records own the objects, while a bound
 * tensor holds just a copy of the pointer, so binding has to follow allocation. Audit compares the
 * image's block numbers with the block count, which the later lookups do not repeat.
 */
#include "nn/gpu/memory_plan.h"

#include <algorithm>
#include <span>

#include "nn/core/image_audit.h"
#include "nn/core/offset_heap.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::gpu {
namespace {

using BlockNumber = GpuMemoryPlan::BlockNumber;

GpuMemoryPlan& PlanAt(NetImage net, Ref<MemoryPlan> plan) { return net.at(plan.as<GpuMemoryPlan>()); }

std::span<Ref<PlanBlock>> BlocksOf(NetImage net, Ref<MemoryPlan> plan) {
  return net.at(PlanAt(net, plan).blocks, PlanAt(net, plan).block_count);
}

// In 64 bits, for the audit.
uint64_t SlotEntryOffset(const GpuMemoryPlan& plan, uint32_t data_slot) {
  // Slot numbers start at 1, as 0 marks a tensor outside the plan; callers must screen out 0,
  // which would wrap here. With slots at offset 100 and 4-byte entries, slot 3 is at 100 + 2 x 4 =
  // 108.
  return plan.slots.offset + uint64_t{data_slot - 1} * sizeof(Ref<BlockNumber>);
}

Ref<BlockNumber> SlotEntry(NetImage net, const GpuMemoryPlan& plan, uint32_t data_slot) {
  return net.at(Ref<Ref<BlockNumber>>{static_cast<uint32_t>(SlotEntryOffset(plan, data_slot))});
}

KivoStatus mf_Kivo_MemoryPlan_GpuAlloc(NetImage net, Ref<MemoryPlan> plan) {
  for (const Ref<PlanBlock> block : BlocksOf(net, plan)) {
    TensorRecord& tensor = net.at(block).tensor;
    tensor.data = mf_Kivo_GpuCreateTensorMem(tensor.layout, tensor.type,
                                             {tensor.row_pitch(), tensor.plane_rows(), tensor.plane_count()});
    // Stops at the first block that gets no memory. The blocks made so far stay in their records,
    // where GpuRelease can find them.
    if (!MemoryOf(tensor)) return KivoStatus::kNoMemory;
  }
  PlanAt(net, plan).workspace_offset = mf_Kivo_OffsetHeap_Alloc(net, kWorkspaceHeap, sizeof(OclData*));
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_MemoryPlan_GpuBind(NetImage net, Ref<MemoryPlan> plan, Ref<TensorRecord> ref) {
  TensorRecord& tensor = net.at(ref);
  if (tensor.data_slot != 0) {
    // Two steps lead to the memory: the slot's entry refers to a block number, and that number
    // indexes the plan's blocks. A tensor with slot 0 keeps the data it has.
    const uint32_t block = net.at(SlotEntry(net, PlanAt(net, plan), tensor.data_slot));
    tensor.data = net.at(BlocksOf(net, plan)[block]).tensor.data;
  }
  return KivoStatus::kOk;
}

void mf_Kivo_MemoryPlan_GpuUnbind(NetImage net, Ref<MemoryPlan>, Ref<TensorRecord> tensor) {
  // Just drops the pointer, since the object belongs to the block and other tensors may be using
  // it.
  net.at(tensor).data = nullptr;
}

KivoStatus mf_Kivo_MemoryPlan_GpuRelease(NetImage net, Ref<MemoryPlan> plan) {
  for (const Ref<PlanBlock> block : BlocksOf(net, plan)) ReleaseMemoryOf(net.at(block).tensor);
  Field<uint32_t>& taken = PlanAt(net, plan).workspace_offset;
  if (taken != 0 && net.header().workspace_size >= kGpuWorkspaceSize) {
    mf_Kivo_OffsetHeap_Free(net, kWorkspaceHeap, taken, sizeof(OclData*));
  }
  // Zero means that nothing is taken, so a second release does not free the same offset again.
  taken = 0;
  return KivoStatus::kOk;
}

// The plan does not store the length of its slot array, so each entry in use is claimed by itself.
bool AuditSlot(ImageAudit& audit, const GpuMemoryPlan& plan, uint32_t data_slot) {
  const uint64_t entry = SlotEntryOffset(plan, data_slot);
  // Tested before the cast: an entry at 4294967296 would be narrowed to offset 0 and pass for
  // another place in the image.
  if (entry > UINT32_MAX || !audit.Claim(Ref<Ref<BlockNumber>>{static_cast<uint32_t>(entry)})) return false;
  const Ref<BlockNumber> number = SlotEntry(audit.net(), plan, data_slot);
  return audit.Claim(number) && audit.net().at(number) < plan.block_count;
}

bool Audit(ImageAudit& audit, Ref<MemoryPlan> ref) {
  const NetImage net = audit.net();
  const GpuMemoryPlan& plan = PlanAt(net, ref);
  const auto claim_block = [&](Ref<PlanBlock> block) {
    return audit.Claim(block, 1, ImageAudit::Kind::kExclusive);
  };
  const auto placed_soundly = [&](Ref<TensorRecord> tensor) {
    const uint32_t data_slot = net.at(tensor).data_slot;
    return data_slot == 0 || AuditSlot(audit, plan, data_slot);
  };
  // The order matters: the array of blocks is claimed before BlocksOf walks it, and && stops at
  // the first failure.
  return audit.Claim(plan.blocks, plan.block_count) && std::ranges::all_of(BlocksOf(net, ref), claim_block) &&
         std::ranges::all_of(net.items(net.header().tensors), placed_soundly);
}

void ClearPointers(NetImage net, Ref<MemoryPlan> plan) {
  // Forgets without releasing, for pointers that refer to no live object; zeroing the offset keeps
  // GpuRelease from freeing it.
  for (const Ref<PlanBlock> block : BlocksOf(net, plan)) net.at(block).tensor.data = nullptr;
  PlanAt(net, plan).workspace_offset = 0;
}

}  // namespace

bool IsBlockOrNone(NetImage net, int32_t block) {
  const Ref<MemoryPlan> plan = net.header().memory_plan;
  // The cast turns other negative numbers into huge ones, so -2 becomes 4294967294 and fails the
  // comparison. Without a plan, kNoBlock alone passes.
  return block == kNoBlock || (plan && static_cast<uint32_t>(block) < PlanAt(net, plan).block_count);
}

// Does not check `block` against the count; it must be a number that IsBlockOrNone accepts.
OclData* mf_Kivo_GpuPlanBlockMem(NetImage net, int32_t block) {
  return block == kNoBlock ? nullptr
                           : MemoryOf(net.at(BlocksOf(net, net.header().memory_plan)[block]).tensor);
}

constinit const PlanDescriptor kGpuMemoryPlan = {
    .code = OpCode::kGpuMemoryPlan,
    .size = sizeof(GpuMemoryPlan),
    .reserve = mf_Kivo_MemoryPlan_GpuAlloc,
    .bind_tensor = mf_Kivo_MemoryPlan_GpuBind,
    .unbind_tensor = mf_Kivo_MemoryPlan_GpuUnbind,
    .release_block = mf_Kivo_MemoryPlan_GpuRelease,
    .audit = Audit,
    .clear_pointers = ClearPointers,
};

}  // namespace zeltora::nn::gpu
