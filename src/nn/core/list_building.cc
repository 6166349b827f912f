// The part of network building that needs no registry, so that a writer can link it without any operator.
#include "nn/core/lists.h"
#include "nn/core/net_building.h"

namespace zeltora::nn {

KivoStatus mf_Kivo_AppendMiddleNode(NetImage net, Ref<NodeRecord> node) {
  NodeList& middle = net.header().nodes.middle;
  return mf_Kivo_U32Array_Insert(net, middle, middle.count, node.offset);
}

KivoStatus mf_Kivo_AddRunParamId(NetImage net, uint32_t id) {
  if (!net.HasExtension()) return KivoStatus::kOk;
  const std::span ids = net.values(net.ext().param_ids);
  if (!ids.empty() && id <= ids.back()) return KivoStatus::kBadArgument;
  return AppendValue(net, net.ext().param_ids, id);
}

KivoStatus mf_Kivo_AddRunParamValue(NetImage net, uint32_t value_offset) {
  return net.HasExtension() ? AppendValue(net, net.ext().param_values, value_offset) : KivoStatus::kOk;
}

}  // namespace zeltora::nn
