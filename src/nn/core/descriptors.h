// The behaviour behind the three kinds of object in an image: a node has a LayerTypeRecord, its OpEnv an
// OpDescriptor, and the memory plan a PlanDescriptor. All are constant data, found through registry.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/net_image.h"
#include "nn/core/op_codes.h"

namespace zeltora::nn {

class ImageAudit;

// layers/ names their values.
enum class LayerCode : uint32_t;
enum class LayerType : uint32_t;

// They fill a slot of any signature.
template <class... Args>
KivoStatus mf_Kivo_OpReturnZero(Args...) {
  return KivoStatus::kOk;
}

template <class... Args>
void mf_Kivo_OpNop(Args...) {}

struct LayerTypeRecord {
  LayerCode code;
  uint32_t size;  // of the node, its NodeRecord included
  void (*init)(NetImage, NodeRecord&);
  void (*release)(NetImage, NodeRecord&);
  LayerType op_type;
  bool (*is_in_place)(NetImage, const NodeRecord&);      // null in the bare record
  KivoStatus (*infer_shape)(NetImage, Ref<NodeRecord>);  // null in the bare record
};

// How a network's writer gives a CPU operator working memory.
class ScratchPlanner {
 public:
  // The offset of `bytes` in the plan's block, aligned to 16 and the node's own while it runs. 0 for none.
  virtual uint32_t Reserve(size_t bytes) = 0;

 protected:
  ~ScratchPlanner() = default;
};

struct OpDescriptor {
  using PlanSlot = void (*)(Node, ScratchPlanner&);
  using ScratchSlot = KivoStatus (*)(NetImage, Ref<OpEnv>, Ref<NodeRecord>, Ref<MemoryPlan>);
  using RunSlot = KivoStatus (*)(NetImage, Ref<OpEnv>, Ref<NodeRecord>);

  OpCode code;
  uint32_t size;  // of the OpEnv

  // Network building. Null on the GPU, whose OpEnvs only come ready-made.
  void (*init_op_env)(NetImage, OpEnv&) = nullptr;
  void (*deinit_op_env)(NetImage, OpEnv&) = nullptr;
  PlanSlot plan_scratch = nullptr;  // optional; stores in the OpEnv what it has reserved

  // Creation and release; a GPU operator makes and destroys its kernels here. Release also comes to an
  // operator whose creation failed or never began.
  ScratchSlot rebase_scratch = mf_Kivo_OpReturnZero;
  ScratchSlot release_scratch = mf_Kivo_OpReturnZero;

  RunSlot prepare = mf_Kivo_OpReturnZero;  // after shapes, buffers or run parameters have changed
  RunSlot forward = nullptr;
  RunSlot bind_external_data = nullptr;
  RunSlot io_refresh = nullptr;  // Input and Output: the caller has described its buffer anew

  // For the loader, both optional. `audit` tells whether the indexes in a stored OpEnv are in range; it
  // comes after the node's tensors and the plan have passed. `clear_pointers` then zeroes whatever
  // `release_scratch` would follow.
  bool (*audit)(NetImage, Ref<OpEnv>, Ref<NodeRecord>) = nullptr;
  void (*clear_pointers)(NetImage, Ref<OpEnv>) = nullptr;
};

struct PlanDescriptor {
  OpCode code;
  uint32_t size;

  // Network building. Null on the GPU.
  KivoStatus (*init)(NetImage, MemoryPlan&) = nullptr;
  void (*deinit)(NetImage, MemoryPlan&) = nullptr;
  KivoStatus (*finalize)(NetImage, Ref<MemoryPlan>) = nullptr;

  KivoStatus (*reserve)(NetImage, Ref<MemoryPlan>) = nullptr;
  KivoStatus (*bind_tensor)(NetImage, Ref<MemoryPlan>, Ref<TensorRecord>) = nullptr;
  void (*unbind_tensor)(NetImage, Ref<MemoryPlan>, Ref<TensorRecord>) = nullptr;
  KivoStatus (*release_block)(NetImage, Ref<MemoryPlan>) = nullptr;  // also without a `reserve`

  // For the loader, both optional. `audit` claims the records that a stored plan names and checks the data
  // slot of every tensor in the header's list, which has passed already. `clear_pointers` then zeroes
  // whatever `release_block` would follow.
  bool (*audit)(ImageAudit&, Ref<MemoryPlan>) = nullptr;
  void (*clear_pointers)(NetImage, Ref<MemoryPlan>) = nullptr;
};

}  // namespace zeltora::nn
