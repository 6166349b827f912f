// The building side of the engine. Loading and running never come here: these are the rules by which a writer
// makes an image that the CPU's operators can run.
//
// The order is: nodes and tensors, OpEnvs (which set the alignments, and so the sizes), the plan's
// placements, and mf_Kivo_CpuMemPlan_Finalize. When the image is full, a call returns kNoMemory.
#pragma once

#include <cstdint>
#include <optional>

#include "nn/core/net_image.h"
#include "nn/core/op_codes.h"

namespace zeltora::nn {

KivoStatus mf_Kivo_AppendMiddleNode(NetImage net, Ref<NodeRecord> node);

// An entry of the RunParamTable is an id and then its value's offset, which may be 0. Ids ascend, or the
// result is kBadArgument. Without extensions neither does anything.
KivoStatus mf_Kivo_AddRunParamId(NetImage net, uint32_t id);
KivoStatus mf_Kivo_AddRunParamValue(NetImage net, uint32_t value_offset);

// Has the image's graph manager give every node its OpEnv; stops at the first failure.
KivoStatus mf_Kivo_GenerateOpEnvs(NetImage net);

// Frees the nodes, the tensors and their lists, but neither the OpEnvs nor the plan.
KivoStatus mf_Kivo_FreeGraph(NetImage net);

// The two halves of mf_Kivo_CpuGraphMgr_GenerateOpEnv. The first pads the node's outputs as the CPU's kernels
// like them. The second tells the operator for a node's type, data type and rank, if there is one.
void AlignCpuTensors(Node node);
std::optional<OpCode> ChooseCpuOperator(Node node);

// Takes `bytes`, rounded up to 16, from the plan's block and returns their offset; 0 when there is no room.
uint32_t mf_Kivo_CpuMemPlan_Place(NetImage net, Ref<MemoryPlan> plan, uint32_t bytes);
KivoStatus mf_Kivo_CpuMemPlan_Unplace(NetImage net, Ref<MemoryPlan> plan, uint32_t offset, uint32_t bytes);

}  // namespace zeltora::nn
