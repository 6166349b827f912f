#include "netwriter/graph.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/numeric.h"
#include "nn/core/lists.h"
#include "nn/core/net_building.h"
#include "nn/core/object_heap.h"
#include "nn/core/registry.h"

namespace zeltora::nn::writer {
namespace {

// More than a layer takes, with its tensors and the growth of the header's lists.
constexpr size_t kRoomForALayer = 16 * 1024;

// The registry would bring every operator into the program with it.
const LayerTypeRecord& LayerTypeOf(LayerCode code) {
  const std::span<const LayerTypeRecord> types = LayerTypeRecords();
  const auto type =
      std::find_if(types.begin(), types.end(), [code](const auto& t) { return t.code == code; });
  Require(type != types.end(), "no such layer type");
  return *type;
}

int StageOf(LayerCode code) { return code == LayerCode::kInput ? 0 : code == LayerCode::kOutput ? 2 : 1; }

KivoStatus ListNode(NetImage net, const Layer& layer) {
  NodeLists& lists = net.header().nodes;
  if (layer.code == LayerCode::kInput) return AppendValue(net, lists.inputs, layer.node.offset);
  if (layer.code == LayerCode::kOutput) return AppendValue(net, lists.outputs, layer.node.offset);
  return mf_Kivo_AppendMiddleNode(net, layer.node);
}

}  // namespace

std::string Describe(const Layer& layer) {
  return "the layer of type " + std::to_string(static_cast<uint32_t>(LayerTypeOf(layer.code).op_type)) +
         " at offset " + std::to_string(layer.node.offset.get());
}

void SetFormat(TensorRecord& tensor, const TensorFormat& format) {
  tensor.type = format.type;
  tensor.layout = format.layout;
  tensor.scale = format.quantization.scale;
  tensor.zero_point = format.quantization.zero_point;
}

TensorFormat FormatOf(const TensorRecord& tensor) {
  return {tensor.type, tensor.layout, {tensor.scale, tensor.zero_point}};
}

// The header is the heap's own two words and its first object.
Graph::Graph(uint32_t extension_level) : block_(2 * kRoomForALayer) {
  mf_Kivo_ObjectHeap_Init(block_.data(), static_cast<uint32_t>(block_.size()));
  AllocateBytes(ExtendedHeaderSize(extension_level) - offsetof(NetHeader, api));
  image().flags().Set(NetFlags::kExtensions | NetFlags::kAnyChange);
  image().ext().level = extension_level;
}

Layer& Graph::ProducerOf(TensorRef ref) {
  const Ref<NodeRecord> producer = tensor(ref).producer;
  const auto layer =
      std::find_if(layers_.begin(), layers_.end(), [&](const Layer& l) { return l.node == producer; });
  Require(layer != layers_.end(), "no layer writes this tensor");
  return *layer;
}

Layer& Graph::AddLayer(LayerCode code, const std::vector<TensorRef>& inputs, size_t output_count) {
  const size_t room =
      kRoomForALayer + layers_.size() * 4 * sizeof(TensorRef) + output_count * sizeof(TensorRecord);
  if (Wilderness(image()).size < room) SetSpareBytes(room + block_.size());

  const LayerTypeRecord& type = LayerTypeOf(code);
  Layer layer = {code, {AllocateBytes(type.size)}, inputs};
  NodeRecord& record = node(layer).record();
  type.init(image(), record);
  for (size_t index = 0; index < output_count; ++index) {
    layer.outputs.push_back(AddTensor());
    tensor(layer.outputs.back()).producer = layer.node;
  }
  FillList(record.inputs, layer.inputs);
  FillList(record.outputs, layer.outputs);
  RequireOk(ListNode(image(), layer), "listing a node");

  const auto later = std::find_if(layers_.begin(), layers_.end(),
                                  [code](const Layer& other) { return StageOf(other.code) > StageOf(code); });
  return *layers_.insert(later, std::move(layer));
}

void Graph::InferShape(const Layer& layer) const {
  RequireOk(LayerTypeOf(layer.code).infer_shape(image(), layer.node),
            "shape inference of " + Describe(layer));
}

void Graph::SetConstants(Layer& layer, std::vector<Constant> constants) {
  OffsetList& list = node(layer).record().constants;
  for (const TensorRef old : image().items(list)) mf_Kivo_Tensor_Free(image(), old);
  mf_Kivo_OffsetList_Free(image(), list);

  std::vector<TensorRef> records;
  for (const Constant& constant : constants) {
    records.push_back(mf_Kivo_Tensor_Create(image()));
    Require(static_cast<bool>(records.back()), "the image is full");
    SetFormat(tensor(records.back()), constant.format);
    tensor(records.back()).dims = constant.dims;
  }
  FillList(list, records);
  layer.constants = std::move(constants);
}

TensorRef Graph::AddTensor() {
  const TensorRef ref = mf_Kivo_Tensor_Create(image());
  Require(static_cast<bool>(ref), "the image is full");
  tensor(ref).flags = TensorRecord::kActivation;
  tensor(ref).memory_class = 1;
  RequireOk(AppendValue(image(), image().header().tensors, ref.offset), "listing a tensor");
  return ref;
}

uint32_t Graph::AllocateBytes(size_t bytes) {
  const uint32_t offset = mf_Kivo_ObjectHeap_Alloc(image(), static_cast<uint32_t>(bytes));
  Require(offset != 0, "the image is full");
  std::memset(block_.data() + offset, 0, bytes);
  return offset;
}

std::optional<Dims> Graph::RequestedAlignment(TensorRef ref) const {
  const auto found = alignments_.find(ref.offset);
  return found == alignments_.end() ? std::nullopt : std::optional(found->second);
}

std::vector<Storage> Graph::Storages() const {
  std::vector<Storage> storages;
  std::map<uint32_t, size_t> storage_of;
  for (size_t index = 0; index < layers_.size(); ++index) {
    for (const TensorRef input : layers_[index].inputs)
      storages[storage_of.at(input.offset)].last_layer = index;
    for (const TensorRef output : layers_[index].outputs) {
      const auto owner = storage_owners_.find(output.offset);
      const bool shares = owner != storage_owners_.end();
      if (!shares) storages.push_back({{}, index, index});
      const size_t storage = shares ? storage_of.at(owner->second.offset) : storages.size() - 1;
      storage_of[output.offset] = storage;
      storages[storage].tensors.push_back(output);
    }
  }
  return storages;
}

void Graph::SetSpareBytes(size_t spare) {
  const uint32_t used = Wilderness(image()).offset;
  const auto free_bytes = static_cast<uint32_t>(RoundUp<size_t>(spare, kObjectAlignment));
  block_.resize(used);
  block_.resize(used + free_bytes + sizeof(FreeRange));
  NetHeader& header = image().header();
  header.image_size = static_cast<uint32_t>(block_.size());
  header.free_range_count = 1;
  header.used_end = used;
  Wilderness(image()) = {used, free_bytes};
}

void Graph::FillList(OffsetList& list, const std::vector<TensorRef>& tensors) const {
  RequireOk(mf_Kivo_OffsetList_Init(image(), list, static_cast<uint32_t>(tensors.size())), "making a list");
  std::copy(tensors.begin(), tensors.end(), image().items(list).begin());
}

}  // namespace zeltora::nn::writer
