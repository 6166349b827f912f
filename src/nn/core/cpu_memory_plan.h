// The CPU's memory plan: every activation has a fixed place in one block of the workspace.
#pragma once

#include <cstdint>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

// From this writer build on, planned offsets start at kRegionBias.
inline constexpr uint32_t kFirstBiasedBuild = 37;

// While a plan is built: where one data slot lies.
struct Placement {
  Field<uint32_t> tensor;
  Field<uint32_t> offset;
  Field<uint32_t> size;
};

struct CpuMemoryPlan {
  ObjectCode code;
  Field<uint32_t> block_size;
  // Workspace base + block_offset + a planned offset is an address; an operator adds it to its scratch
  // offset.
  Field<uint32_t> block_offset;
  // While building, the OffsetHeap that places tensors. At run time, the workspace offset of the block
  // while it is reserved. Else 0.
  Field<uint32_t> heap_or_reservation;
  Ref<RefArray<Placement>> placements;  // while building
  OffsetList offsets;                   // one for each data slot

  Ref<OffsetHeap> heap() const { return {heap_or_reservation}; }
};

static_assert(sizeof(CpuMemoryPlan) == 28 && sizeof(Placement) == 12);

extern const PlanDescriptor kCpuMemoryPlan;

KivoStatus mf_Kivo_CpuMemPlan_Init(NetImage net, MemoryPlan& plan);
void mf_Kivo_CpuMemPlan_Deinit(NetImage net, MemoryPlan& plan);
KivoStatus mf_Kivo_CpuMemPlan_Reserve(NetImage net, Ref<MemoryPlan> plan);
KivoStatus mf_Kivo_CpuMemPlan_BindTensor(NetImage net, Ref<MemoryPlan> plan, Ref<TensorRecord> tensor);
void mf_Kivo_CpuMemPlan_UnbindTensor(NetImage net, Ref<MemoryPlan> plan, Ref<TensorRecord> tensor);
KivoStatus mf_Kivo_CpuMemPlan_ReleaseBlock(NetImage net, Ref<MemoryPlan> plan);

// Belongs to network building, like the functions that place tensors.
KivoStatus mf_Kivo_CpuMemPlan_Finalize(NetImage net, Ref<MemoryPlan> plan);

}  // namespace zeltora::nn
