/*
 * Builds a network by adding layers to one graph that all its values share. A new layer gets its
 * formats and parameters first and its shapes last, because an input's shape comes from its
 * parameters. The values handed back refer to tensors in that graph, so later calls can read or
 * change what earlier ones made.
 */
#include "netwriter/net_writer.h"

namespace zeltora::nn::writer {
namespace {

void DescribeBuffer(IoNodeParams& io, const TensorFormat& format) {
  io.type = format.type;
  io.layout = format.layout;
}

}  // namespace

Value Value::RunWith(OpCode op) const {
  // Changes the producing layer itself, so the choice holds for all its outputs and for every copy
  // of this value.
  graph_->ProducerOf(tensor_).op = op;
  return *this;
}

Value Value::PackWeightsAs(LayoutCode packing) const {
  graph_->ProducerOf(tensor_).packing = packing;
  return *this;
}

Value Value::AlignTo(const Dims& align) const {
  graph_->RequestAlignment(tensor_, align);
  return *this;
}

Value AddNode(LayerCode code, Wiring wiring, const std::function<void(Node)>& configure) {
  Require(!wiring.inputs.empty(), "a layer needs an input");
  const Value first = wiring.inputs.front();
  Graph& graph = first.graph();
  std::vector<TensorRef> inputs;
  for (const Value& input : wiring.inputs) {
    // A ref has meaning only within its own graph, so graphs are compared by address before the
    // layer is added.
    Require(&input.graph() == &graph, "the inputs of a layer belong to different networks");
    inputs.push_back(input.ref());
  }
  if (wiring.outputs.empty()) wiring.outputs = {first.format()};

  Layer& layer = graph.AddLayer(code, inputs, wiring.outputs.size());
  for (size_t index = 0; index < layer.outputs.size(); ++index) {
    TensorRecord& output = graph.tensor(layer.outputs[index]);
    SetFormat(output, wiring.outputs[index]);
    output.dims = wiring.dims.value_or(first.dims());  // some shape rules leave dims as they are
  }
  graph.SetConstants(layer, std::move(wiring.constants));
  // Must not add a layer to this graph, as a node is good only until the next one is added.
  configure(graph.node(layer));
  if (!wiring.dims) graph.InferShape(layer);
  return {graph, layer.outputs.front()};
}

Value NetWriter::Input(const Dims& dims, const TensorFormat& format) {
  const Layer& layer = graph_.AddLayer(LayerCode::kInput, {}, 1);
  const Node node = graph_.node(layer);
  SetFormat(node.output(), format);
  node.output().flags = TensorRecord::kNetInput;

  InputNodeParams& params = node.params<InputNodeParams>();
  DescribeBuffer(params.io, format);
  // The output tensor gets its dims from here, through InferShape.
  params.io.dims = dims;
  params.scale = format.quantization.scale;
  params.zero_point = format.quantization.zero_point;
  graph_.InferShape(layer);
  return {graph_, layer.outputs.front()};
}

void NetWriter::Output(Value value) {
  Require(&value.graph() == &graph_, "the output belongs to another network");
  const Layer& layer = graph_.AddLayer(LayerCode::kOutput, {value.ref()}, 0);
  const Node node = graph_.node(layer);
  // Keeps kNetInput when an input of the network is also its output.
  node.input().flags = node.input().flags | TensorRecord::kNetOutput;
  DescribeBuffer(node.params<IoNodeParams>(), value.format());
  graph_.InferShape(layer);
}

}  // namespace zeltora::nn::writer
