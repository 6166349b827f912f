#include "nn/core/layer_common.h"

#include <algorithm>

#include "nn/core/layers/layer_types.h"
#include "nn/core/lists.h"
#include "nn/core/object_heap.h"

namespace zeltora::nn {
namespace {

void InitIoNode(NetImage net, NodeRecord& node, LayerCode code) {
  mf_Kivo_Layer_InitCommon(net, node);
  node.code = ObjectCode::Stored(code);
  IoNodeParams& io = Node(net, node).params<IoNodeParams>();
  io.data = nullptr;
  io.type = DataTypeCode::kFloat32;
  std::ranges::fill(io.align, Field<int32_t>{1});
  io.reserved = 1;
  io.dims = Dims{};
}

}  // namespace

void mf_Kivo_Layer_InitCommon(NetImage, NodeRecord& node) {
  node = {.code = ObjectCode::Stored(LayerCode::kBare)};
}

void mf_Kivo_Layer_ReleaseCommon(NetImage net, NodeRecord& node) {
  mf_Kivo_OffsetList_Free(net, node.outputs);
  mf_Kivo_OffsetList_Free(net, node.inputs);
  for (const Ref<TensorRecord> constant : net.items(node.constants)) mf_Kivo_Tensor_Free(net, constant);
  mf_Kivo_OffsetList_Free(net, node.constants);
}

bool mf_Kivo_Layer_NotInPlace(NetImage, const NodeRecord&) { return false; }

void mf_Kivo_InputLayer_Init(NetImage net, NodeRecord& node) {
  InitIoNode(net, node, LayerCode::kInput);
  InputNodeParams& params = Node(net, node).params<InputNodeParams>();
  params = {.io = params.io};
}

void mf_Kivo_InputLayer_Release(NetImage net, NodeRecord& node) { mf_Kivo_Layer_ReleaseCommon(net, node); }

KivoStatus mf_Kivo_InputLayer_InferShape(NetImage net, Ref<NodeRecord> node) {
  const Node input(net, node);
  if (node && input.output_count() > 0) input.output().dims = input.params<IoNodeParams>().dims;
  return KivoStatus::kOk;
}

void mf_Kivo_OutputLayer_Init(NetImage net, NodeRecord& node) { InitIoNode(net, node, LayerCode::kOutput); }

void mf_Kivo_OutputLayer_Release(NetImage net, NodeRecord& node) { mf_Kivo_Layer_ReleaseCommon(net, node); }

KivoStatus mf_Kivo_OutputLayer_InferShape(NetImage net, Ref<NodeRecord> node) {
  const Node output(net, node);
  if (node && output.input_count() > 0) output.params<IoNodeParams>().dims = output.input().dims;
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
