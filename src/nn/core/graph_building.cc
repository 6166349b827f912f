/*
 * Has the graph manager generate an OpEnv for each node, and takes a graph apart again, nodes
 * first and tensors after them.
 */
#include <cstdio>

#include "nn/core/layers/layer_types.h"
#include "nn/core/lists.h"
#include "nn/core/net_building.h"
#include "nn/core/object_heap.h"
#include "nn/core/registry.h"

namespace zeltora::nn {

KivoStatus mf_Kivo_GenerateOpEnvs(NetImage net) {
  const GraphManager* const manager = net.header().graph_manager;
  if (!manager || !manager->table->generate_op_env) return KivoStatus::kUnsupported;
  return ForEachNode(net, [&](Node node) {
    const KivoStatus status = manager->table->generate_op_env(*manager, net, node.ref());
    if (Failed(status)) {
      // The layer is looked up only for the message, which shows -1 if the node has none.
      const LayerTypeRecord* const layer = LayerOf(node);
      std::printf("Generate OpEnv for Op Type : %d failed!\n", layer ? static_cast<int>(layer->op_type) : -1);
    }
    return status;
  });
}

KivoStatus mf_Kivo_FreeGraph(NetImage net) {
  NetHeader& header = net.header();
  for (NodeList* list : {&header.nodes.inputs, &header.nodes.middle, &header.nodes.outputs}) {
    for (const Ref<NodeRecord> node : net.items(*list)) mf_Kivo_DeleteObject(net, node.offset);
    // Freed after its nodes, since the loop reads their offsets from this array.
    mf_Kivo_U32Array_Free(net, *list);
  }
  // Tensors go last, so none is freed while a node that names it still exists.
  for (const Ref<TensorRecord> tensor : net.items(header.tensors)) mf_Kivo_Tensor_Free(net, tensor);
  mf_Kivo_U32Array_Free(net, header.tensors);
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
