// The GPU memory plan. The writer sorts a network's activations and its operators' scratch tensors into
// blocks; each block is one memory object, large enough for every tensor that uses it in turn.
#pragma once

#include <cstdint>

#include "nn/core/descriptors.h"
#include "nn/gpu/opencl/memory.h"

namespace zeltora::nn::gpu {

// The tensor's type and layout are the block's, its three pitches the extents, and its data the object.
struct PlanBlock {
  Reserved<8> reserved;
  TensorRecord tensor;
};

struct GpuMemoryPlan {
  using BlockNumber = Field<uint32_t>;

  ObjectCode code;
  Reserved<4> reserved0;
  Field<uint32_t> workspace_offset;  // run time: of the bytes taken for the shared upload slot, or 0
  Ref<Ref<BlockNumber>> slots;       // an array, with an entry for each data slot
  Reserved<4> reserved1;
  Field<uint32_t> block_count;
  Ref<Ref<PlanBlock>> blocks;
};
static_assert(sizeof(PlanBlock) == 120 && sizeof(GpuMemoryPlan) == 28 &&
              offsetof(GpuMemoryPlan, slots) == 12 && offsetof(GpuMemoryPlan, block_count) == 20);

// The workspace of a GPU network holds nothing but a pointer, to a buffer that its constants share.
inline constexpr uint32_t kGpuWorkspaceSize = 16;

inline constexpr int32_t kNoBlock = -1;

// Whether `block` is kNoBlock or one of the network's.
bool IsBlockOrNone(NetImage net, int32_t block);
// Null for kNoBlock.
OclData* mf_Kivo_GpuPlanBlockMem(NetImage net, int32_t block);

extern const PlanDescriptor kGpuMemoryPlan;

}  // namespace zeltora::nn::gpu
