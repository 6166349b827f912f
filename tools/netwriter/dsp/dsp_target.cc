/*
 * Lets the CPU target make the operators and plan the memory while the network's header is marked
 * as a CPU one. A scoped object sets that mark and puts the DSP's back on leaving.
 */
#include "netwriter/dsp/dsp_target.h"

namespace zeltora::nn::writer {
namespace {

// The CPU's steps see a CPU network.
class AsCpu {
 public:
  explicit AsCpu(Graph& graph) : header_(graph.image().header()) { header_.device = DeviceCode::kCpu; }
  AsCpu(const AsCpu&) = delete;
  AsCpu& operator=(const AsCpu&) = delete;
  ~AsCpu() { header_.device = DeviceCode::kDsp; }

 private:
  NetHeader& header_;
};

void StateOutputDims(Graph& graph) {
  for (const Layer& layer : graph.layers()) {
    if (layer.code != LayerCode::kOutput) continue;
    const Node node = graph.node(layer);
    IoNodeParams& io = node.params<IoNodeParams>();
    io.dims = node.input().dims.get();
    io.type = DataTypeCode::kUint8;
  }
}

}  // namespace

void DspTarget::MakeOperators(Graph& graph) const {
  const AsCpu cpu(graph);
  cpu_.MakeOperators(graph);
  StateOutputDims(graph);
}

WorkspaceUse DspTarget::PlanMemory(Graph& graph, const SaveOptions& options) const {
  const AsCpu cpu(graph);
  WorkspaceUse use = cpu_.PlanMemory(graph, options);
  // Only the size is cleared. The plan stays in the image, and the ranges are still returned.
  use.size = 0;
  return use;
}

}  // namespace zeltora::nn::writer
