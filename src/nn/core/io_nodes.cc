/*
 * Reads and writes the parameters in which Input and Output nodes describe the caller's buffers.
 * One template serves both sides, and kSide picks the node list, the flag and the tensor. Setters
 * go through Store, which compares before it writes, so describing the same buffer again costs
 * nothing later. Callers get a Ref from Find and pass it to the other functions.
 */
#include "nn/core/io_nodes.h"

#include <algorithm>
#include <array>

#include "nn/core/run.h"

namespace zeltora::nn {
namespace {

IoNodeParams& Params(NetImage net, Ref<NodeRecord> node) { return Node(net, node).params<IoNodeParams>(); }

template <IoSide kSide, class T>
void Store(NetImage net, Field<T>& field, T value) {
  // For a data pointer this compares addresses, so new contents in the same buffer raise no flag.
  if (field.get() == value) return;
  field = value;
  net.flags().Set(kSide == IoSide::kInput ? NetFlags::kInputsChanged : NetFlags::kOutputsChanged);
}

template <IoSide kSide, size_t kCount>
void StoreWhilePositive(NetImage net, Field<int32_t>& first, const int32_t* values) {
  // Views kCount integers as one field, so that they are compared and stored together. The others
  // must lie directly behind `first`.
  auto& stored = net.at(net.RefOf(first).as<Field<std::array<int32_t, kCount>>>());
  std::array<int32_t, kCount> merged = stored;
  // With 1, 3, 224, 224 stored, the values 2, 3, 0, 320 give 2, 3, 224, 224: the 0 ends the copy
  // and 320 is not looked at.
  CopyWhilePositive(values, merged);
  Store<kSide>(net, stored, merged);
}

}  // namespace

void CopyWhilePositive(const int32_t* values, std::span<int32_t> target) {
  // Null `values` copies nothing, and a list shorter than `target` is fine if a 0 ends it, because
  // nothing behind that is read.
  for (size_t i = 0; values && i < target.size() && values[i] > 0; ++i) target[i] = values[i];
}

uint32_t CopySignificantDims(const Dims& dims, int32_t* out, uint32_t capacity) {
  // At least one dimension stays: 1, 1000, 1, 1 counts as 2, and all ones count as 1.
  uint32_t count = kRank;
  while (count > 1 && dims[static_cast<int>(count) - 1] < 2) --count;
  if (!out) return count;
  // CopyWhilePositive stops at this 0, so the result can be handed back to SetDims. When
  // `capacity` is too small there is no 0, and the dims are cut off.
  if (count < capacity) out[count] = 0;
  count = std::min(count, capacity);
  for (uint32_t axis = 0; axis < count; ++axis) out[axis] = dims[static_cast<int>(axis)];
  return count;
}

template <IoSide kSide>
Ref<NodeRecord> IoNode<kSide>::Find(NetImage net, uint32_t index) {
  if (!net) return {};
  const NodeLists& lists = net.header().nodes;
  const NodeList& list = kSide == IoSide::kInput ? lists.inputs : lists.outputs;
  return index < list.count ? net.items(list)[index] : Ref<NodeRecord>{};
}

template <IoSide kSide>
void IoNode<kSide>::SetData(NetImage net, Ref<NodeRecord> node, void* data) {
  if (node) Store<kSide>(net, Params(net, node).data, data);
}

template <IoSide kSide>
void IoNode<kSide>::SetDims(NetImage net, Ref<NodeRecord> node, const int32_t* dims) {
  if (node) StoreWhilePositive<kSide, kRank>(net, Params(net, node).dims.n, dims);
}

template <IoSide kSide>
void IoNode<kSide>::SetAlign(NetImage net, Ref<NodeRecord> node, const int32_t* align) {
  if (node) StoreWhilePositive<kSide, kIoAlignCount>(net, Params(net, node).align[0], align);
}

template <IoSide kSide>
void IoNode<kSide>::SetDataType(NetImage net, Ref<NodeRecord> node, DataTypeCode type) {
  if (node) Store<kSide>(net, Params(net, node).type, type);
}

template <IoSide kSide>
void IoNode<kSide>::SetLayout(NetImage net, Ref<NodeRecord> node, LayoutCode layout) {
  if (node) Store<kSide>(net, Params(net, node).layout, layout);
}

template <IoSide kSide>
void* IoNode<kSide>::GetData(NetImage net, Ref<NodeRecord> node) {
  return node ? Params(net, node).data.get() : nullptr;
}

template <IoSide kSide>
void IoNode<kSide>::GetTensor(NetImage net, Ref<NodeRecord> node, TensorRecord** tensor) {
  // An Input node's tensor is the one it produces, an Output node's the one it consumes. Without a
  // node *tensor keeps its old value, so the caller should set it beforehand.
  if (node && tensor)
    *tensor = kSide == IoSide::kInput ? &Node(net, node).output() : &Node(net, node).input();
}

template <IoSide kSide>
uint32_t IoNode<kSide>::GetDims(NetImage net, Ref<NodeRecord> node, int32_t* dims, uint32_t capacity) {
  if (!node) return 0;
  if (kSide == IoSide::kOutput) mf_Kivo_PrepareNet(net);  // the next run meets a failure again
  // Read after the preparation, which may have changed the dims; if that failed, these are
  // whatever the node still holds.
  return CopySignificantDims(Params(net, node).dims, dims, capacity);
}

template <IoSide kSide>
float IoNode<kSide>::GetScale(NetImage net, Ref<NodeRecord> node) {
  // Scale 1 and zero point 0 leave a value unchanged, so a missing node reads as one without
  // quantisation.
  if (!node) return 1.0f;
  const Node io(net, node);
  return kSide == IoSide::kInput ? io.params<InputNodeParams>().scale : io.input().scale;
}

template <IoSide kSide>
uint32_t IoNode<kSide>::GetZeroPoint(NetImage net, Ref<NodeRecord> node) {
  if (!node) return 0;
  const Node io(net, node);
  return static_cast<uint32_t>(kSide == IoSide::kInput ? io.params<InputNodeParams>().zero_point
                                                       : io.input().zero_point);
}

// The members are defined in this file only, so without these two instantiations the aliases in
// io_nodes.h would not link.
template struct IoNode<IoSide::kInput>;
template struct IoNode<IoSide::kOutput>;

void* mf_Kivo_GetInputData(NetImage net, uint32_t index) {
  // The index needs no test here: Find answers a bad one with an empty Ref, which GetData turns
  // into null.
  return mf_Kivo_InputNode_GetData(net, mf_Kivo_GetInputNode(net, index));
}

void* mf_Kivo_GetOutputData(NetImage net, uint32_t index) {
  return mf_Kivo_OutputNode_GetData(net, mf_Kivo_GetOutputNode(net, index));
}

const void* mf_Kivo_GetParamBlob(NetImage net) { return net.param_blob(); }

void* mf_Kivo_GetWorkspace(NetImage net) {
  const NetHeader& header = net.header();
  // A workspace_base of 0 stands for no workspace and gives null before net.workspace() is asked.
  return header.device == DeviceCode::kCpu || header.workspace_base == 0 ? nullptr : net.workspace();
}

}  // namespace zeltora::nn
