#include "nn/core/lifecycle.h"

#include <cstdlib>

#include "nn/core/aligned_alloc.h"
#include "nn/core/registry.h"

namespace zeltora::nn {
namespace {

template <class Visit>
KivoStatus ForEachConstant(NetImage net, Visit&& visit) {
  return ForEachNode(net, [&](Node node) {
    for (const Ref<TensorRecord> constant : net.items(node.record().constants)) {
      if (const KivoStatus status = visit(constant); Failed(status)) return status;
    }
    return KivoStatus::kOk;
  });
}

KivoStatus CallScratchSlot(Node node, OpDescriptor::ScratchSlot OpDescriptor::*slot) {
  const OpDescriptor* op = OperatorOf(node);
  if (!op) return KivoStatus::kBadArgument;
  return (op->*slot)(node.net(), node.record().op_env, node.ref(), node.net().header().memory_plan);
}

// The byte before an owned workspace tells how far back its block begins.
bool AllocateWorkspace(NetImage net) {
  auto* block = static_cast<uint8_t*>(std::calloc(size_t{net.header().workspace_size} + kBufferAlignment, 1));
  if (!block) return false;
  const size_t distance = kBufferAlignment - std::bit_cast<uintptr_t>(block) % kBufferAlignment;
  block[distance - 1] = static_cast<uint8_t>(distance);
  net.header().workspace_base = std::bit_cast<uintptr_t>(block + distance) - kRegionBias;
  net.flags().Set(NetFlags::kOwnsWorkspace);
  return true;
}

void DropWorkspace(NetImage net) {
  net.header().workspace_base = 0;
  net.flags().Clear(NetFlags::kOwnsWorkspace);
}

void FreeOwnedWorkspace(NetImage net) {
  if (!net.flags().Has(NetFlags::kOwnsWorkspace)) return;
  uint8_t* workspace = net.workspace<uint8_t>();
  std::free(workspace - workspace[-1]);
  DropWorkspace(net);
}

KivoStatus BindToBackend(const BackendApiTable& api, NetImage net) {
  NetHeader& header = net.header();
  header.api = &api;
  if (const KivoStatus status = mf_Kivo_CreateGraphManager(&header.graph_manager, header.device);
      Failed(status))
    return status;
  if (const KivoStatus status = mf_Kivo_AttachConstants(net); Failed(status)) return status;
  return mf_Kivo_SetupWorkspace(net);
}

}  // namespace

KivoStatus mf_Kivo_CreateGraphManager(Field<const GraphManager*>* manager, DeviceCode device) {
  if (!manager) return KivoStatus::kBadArgument;
  const GraphManagerTable* table = mf_Kivo_FindGraphManagerTable(device);
  const GraphManager* created = table ? table->create() : nullptr;
  if (!created) return KivoStatus::kNoMemory;
  *manager = created;
  return table->init ? table->init(*created) : KivoStatus::kOk;
}

KivoStatus mf_Kivo_DestroyGraphManager(const GraphManager* manager) {
  if (manager && manager->table->destroy) manager->table->destroy(*manager);
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_AttachConstants(NetImage net) {
  const GraphManager* manager = net.header().graph_manager;
  if (!manager || !manager->table->attach_constant) return KivoStatus::kOk;
  return ForEachConstant(net, [&](Ref<TensorRecord> constant) {
    return manager->table->attach_constant(*manager, net, constant);
  });
}

KivoStatus mf_Kivo_DetachConstants(NetImage net) {
  const GraphManager* manager = net.header().graph_manager;
  if (!manager || !manager->table->detach_constant) return KivoStatus::kOk;
  return ForEachConstant(net, [&](Ref<TensorRecord> constant) {
    manager->table->detach_constant(*manager, net, constant);
    return KivoStatus::kOk;
  });
}

KivoStatus mf_Kivo_SetupWorkspace(NetImage net) {
  const Ref<MemoryPlan> plan = net.header().memory_plan;
  if (!plan) return KivoStatus::kOk;
  const PlanDescriptor* planner = PlanOf(net);
  if (!planner) return KivoStatus::kBadArgument;
  if (const KivoStatus status = planner->reserve(net, plan); Failed(status)) return status;
  for (const Ref<TensorRecord> tensor : net.items(net.header().tensors))
    planner->bind_tensor(net, plan, tensor);
  return ForEachNode(net, [](Node node) { return CallScratchSlot(node, &OpDescriptor::rebase_scratch); });
}

KivoStatus mf_Kivo_ReleaseWorkspace(NetImage net) {
  const PlanDescriptor* planner = PlanOf(net);
  if (!planner) return KivoStatus::kOk;
  const Ref<MemoryPlan> plan = net.header().memory_plan;
  for (const Ref<TensorRecord> tensor : net.items(net.header().tensors))
    planner->unbind_tensor(net, plan, tensor);
  ForEachNode(net, [](Node node) {
    CallScratchSlot(node, &OpDescriptor::release_scratch);
    return KivoStatus::kOk;
  });
  planner->release_block(net, plan);
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_ClearIoBuffers(NetImage net) {
  const NodeLists& nodes = net.header().nodes;
  for (const NodeList* list : {&nodes.inputs, &nodes.outputs}) {
    for (const Ref<NodeRecord> node : net.items(*list)) Node(net, node).params<IoNodeParams>().data = nullptr;
  }
  return KivoStatus::kOk;
}

KivoStatus CreateNet(const BackendApiTable& api, Kivo_Net* handle, NetImage net, const void* workspace) {
  net.flags().Clear(NetFlags::kOwnsWorkspace);
  if (!workspace && net.header().workspace_size > 0) {
    *handle = nullptr;
    return KivoStatus::kBadArgument;
  }
  return BindToBackend(api, net);
}

KivoStatus CreateNetWithOwnWorkspace(const BackendApiTable& api, NetImage net) {
  DropWorkspace(net);
  if (net.header().workspace_size > 0 && !AllocateWorkspace(net)) return KivoStatus::kNoMemory;
  return BindToBackend(api, net);
}

KivoStatus ReleaseNet(NetImage net) {
  NetHeader& header = net.header();
  mf_Kivo_ReleaseWorkspace(net);
  mf_Kivo_DetachConstants(net);
  mf_Kivo_ClearIoBuffers(net);
  mf_Kivo_DestroyGraphManager(header.graph_manager);
  FreeOwnedWorkspace(net);
  header.graph_manager = nullptr;
  header.api = nullptr;
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
