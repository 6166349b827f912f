// A recipe says how a layer type runs on the GPU: its operator and, where zeros will not do, what goes into
// the OpEnv and the constants.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "netwriter/graph.h"
#include "nn/gpu/memory_plan.h"
#include "nn/gpu/op_env.h"

namespace zeltora::nn::writer {

// A layer whose tensors have their types and pitches.
class GpuLayer {
 public:
  GpuLayer(Graph& owner, Layer& described, OpCode chosen)
      : graph(owner),
        layer(described),
        node(owner.node(described)),
        op(chosen),
        constants(described.constants) {}

  // The OpEnv of `op`, made at the first call: zeros, with no block in use.
  template <class Env>
  Env& env() {
    if (MakeEnv()) {
      gpu::ForEachPart(node.env<Env>(), []<class Part>(Part& part) {
        if constexpr (std::is_same_v<Part, gpu::BlockIndex>) part.index = gpu::kNoBlock;
      });
    }
    return node.env<Env>();
  }
  // False when the node has its OpEnv already.
  bool MakeEnv();

  // Makes a record of the OpEnv a tensor like output 0, with other dims.
  void Describe(TensorRecord& tensor, const Dims& dims) const;
  // The same, and asks for a block that holds it while the layer runs.
  void AddScratch(gpu::ScratchTensor& tensor, gpu::BlockIndex& block, const Dims& dims);
  void Enable(gpu::Stage& stage, const Dims& dims);

  // Returns the activation, and leaves a slope for each channel of output 0 as the last constant: those that
  // a PReLU has there, or else new zeros.
  gpu::Activation Fuse(FusedActivation activation);

  Graph& graph;
  Layer& layer;
  const Node node;
  OpCode op;  // the one that was asked for, or else the recipe's; change it before env()
  std::vector<Constant> constants;  // dense; the target converts them and gives planar ones their pitches
};

struct GpuRecipe {
  LayerCode layer;
  OpCode op;
  void (*set_up)(GpuLayer&) = nullptr;
};

bool GpuHasKernel(std::string_view name);
// Null unless it is one of the GPU's.
const OpDescriptor* FindGpuOperator(OpCode op);

// The same values, whatever their dims were.
Constant AsPerChannel(Constant constant);
Constant ZeroPerChannel(int32_t channels);

}  // namespace zeltora::nn::writer
