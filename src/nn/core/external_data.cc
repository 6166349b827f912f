/*
 * Passes external data on to the graph manager's optional hooks and to the operators of
 * InstanceNorm nodes, and switches the block between reading and computing statistics.
 */
#include "nn/core/external_data.h"

#include "nn/core/layers/layer_types.h"
#include "nn/core/registry.h"

namespace zeltora::nn {
namespace {

KivoStatus BindNode(Node node) {
  const LayerTypeRecord* layer = LayerOf(node);
  const OpDescriptor* op = OperatorOf(node);
  // A node with nothing to bind counts as success, so only a binding that was tried can report a
  // failure.
  if (!layer || layer->op_type != LayerType::kInstanceNorm || !op || !op->bind_external_data)
    return KivoStatus::kOk;
  return op->bind_external_data(node.net(), node.record().op_env, node.ref());
}

}  // namespace

KivoStatus mf_Kivo_BindExternalDataAll(NetImage net, uint32_t value) {
  const GraphManager* manager = net.header().graph_manager;
  if (!manager) return KivoStatus::kCannotRun;
  // The buffer is created before any operator binds to it, and a failure here leaves all nodes
  // unvisited. A manager without this hook still gets its nodes bound.
  if (const auto create_buffer = manager->table->create_external_buffer) {
    if (const KivoStatus status = create_buffer(*manager, net, value); Failed(status)) return status;
  }
  return ForEachNode(net, BindNode);
}

KivoStatus mf_Kivo_UploadExternalDataAll(NetImage net) {
  const GraphManager* manager = net.header().graph_manager;
  if (!manager) return KivoStatus::kCannotRun;
  const auto upload = manager->table->upload_external_data;
  return upload ? upload(*manager, net) : KivoStatus::kOk;
}

KivoStatus mf_Kivo_ToggleExternalData(NetImage net, uint32_t read_from_block) {
  ExternalDataBlock* block = net.external_data();
  if (!block) return KivoStatus::kUnsupported;
  constexpr uint32_t kCompute = ExternalDataBlock::kComputeStatistics;
  // Only the kCompute bit changes; the other bits of `mode` keep their values.
  block->mode = read_from_block ? block->mode & ~kCompute : block->mode | kCompute;
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
