// Writes networks for the inference engine. A network reads as its graph and belongs to no device until it is
// saved:
//
//   NetWriter net;
//   const Value x = net.Input({.c = 3, .h = 288, .w = 288});
//   const Value y = Conv(x, weights, {.stride = 2, .pad_mode = PadMode::kSame});
//   net.Output(AddLayer(LayerCode::kEltwise, {{y, y}}, [](EltwiseLayerParams& p) { p.method = ...; }));
//   const SavedNet saved = net.Save(CpuTarget());
//
// AddLayer adds a layer of any type and infers its shape at once. The functions of layers/, such as Conv, are
// made of it. Whatever cannot be written throws a WriteError.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "netwriter/constant.h"
#include "netwriter/graph.h"
#include "netwriter/target.h"

namespace zeltora::nn::writer {

// A tensor that a layer writes; it also stands for that layer. Good while its NetWriter lives.
class Value {
 public:
  Value(Graph& graph, TensorRef tensor) : graph_(&graph), tensor_(tensor) {}

  Graph& graph() const { return *graph_; }
  TensorRef ref() const { return tensor_; }

  Dims dims() const { return graph_->tensor(tensor_).dims; }
  TensorFormat format() const { return FormatOf(graph_->tensor(tensor_)); }
  Quantization quantization() const { return format().quantization; }
  bool quantized() const { return format().type == DataTypeCode::kUint8; }

  // The layer's node, until the next layer is added, and its other outputs.
  Node node() const { return graph_->node(graph_->ProducerOf(tensor_)); }
  Value output(size_t index) const { return {*graph_, graph_->ProducerOf(tensor_).outputs.at(index)}; }

  // These overrule a target's own choices, and return the value.
  Value RunWith(OpCode op) const;
  Value PackWeightsAs(LayoutCode packing) const;
  Value AlignTo(const Dims& align) const;

 private:
  Graph* graph_;
  TensorRef tensor_;
};

struct Wiring {
  std::vector<Value> inputs;  // at least one
  std::vector<Constant> constants;
  std::vector<TensorFormat> outputs;  // none: one, like input 0
  std::optional<Dims> dims;           // of the outputs, in place of shape inference
};

// Returns output 0. `configure` gets the node, which holds its type's defaults.
Value AddNode(LayerCode code, Wiring wiring, const std::function<void(Node)>& configure);

inline Value AddLayer(LayerCode code, Wiring wiring) {
  return AddNode(code, std::move(wiring), [](Node) {});
}

template <class Lambda, class Params>
Params ParamsTakenBy(void (Lambda::*)(Params&) const);

// `configure` is a lambda that takes the layer's parameter record by reference.
template <class Configure>
Value AddLayer(LayerCode code, Wiring wiring, const Configure& configure) {
  using Params = decltype(ParamsTakenBy(&Configure::operator()));
  return AddNode(code, std::move(wiring), [&](Node node) { configure(node.params<Params>()); });
}

class NetWriter {
 public:
  // External data and partial runs need a level of NetHeaderExt.
  explicit NetWriter(uint32_t extension_level = 0) : graph_(extension_level) {}
  NetWriter(const NetWriter&) = delete;
  NetWriter& operator=(const NetWriter&) = delete;

  // Both are numbered in the order of the calls. Until a caller says otherwise, its buffer is dense and has
  // the tensor's format. `dims` are also the largest that the input accepts.
  Value Input(const Dims& dims, const TensorFormat& format = {});
  void Output(Value value);

  // May be called again, for any device.
  SavedNet Save(const Target& target, const SaveOptions& options = {}) const {
    return writer::Save(graph_, target, options);
  }

 private:
  Graph graph_;
};

}  // namespace zeltora::nn::writer
