/*
 * Goes through the layers in order and gives each its OpEnv: tensors are aligned, an operator is
 * chosen, recipes adjust it, and the outcome is written into the node. Recipes may also report a
 * need for cache, and the largest need becomes one tensor that the whole network shares.
 */
#include "netwriter/cpu/cpu_target.h"

#include <algorithm>

#include "netwriter/cpu/recipes.h"
#include "nn/core/net_building.h"
#include "nn/core/registry.h"

namespace zeltora::nn::writer {
namespace {

bool IsCpuOperator(OpCode op) {
  const RegistryRecord* const record = FindRecord(ObjectCode::Stored(op));
  return record && record->device == DeviceCode::kCpu;
}

// An Output node would align its input anew, and undo what the input's own layer has settled.
void AlignOutputs(const Graph& graph, const Layer& layer) {
  if (layer.code != LayerCode::kOutput) AlignCpuTensors(graph.node(layer));
  for (const TensorRef output : layer.outputs) {
    // Written after AlignCpuTensors, so that a requested alignment wins over the one settled
    // there.
    if (const std::optional<Dims> align = graph.RequestedAlignment(output))
      graph.tensor(output).align = *align;
  }
}

// Returns the bytes of cache that the operator needs.
size_t MakeOperator(Graph& graph, Layer& layer, const CpuOptions& options) {
  AlignOutputs(graph, layer);
  const Node node = graph.node(layer);
  CpuLayer cpu = {graph, layer, node, ChooseCpuOperator(node)};
  if (options.plain_convolutions && cpu.op == OpCode::kCpuConvCachedOpt) cpu.op = OpCode::kCpuConv;
  // An operator named by the layer wins even over `plain_convolutions`, but a code that belongs to
  // another device is ignored.
  if (layer.op && IsCpuOperator(*layer.op)) cpu.op = layer.op;
  ApplyRecipes(cpu);
  // Has to follow ApplyRecipes, since cache_bytes is still 0 before it.
  if (cpu.op == OpCode::kCpuConvCachedOpt && cpu.cache_bytes == 0) cpu.op = OpCode::kCpuConv;

  if (cpu.op) node.record().op_env = CreateOpEnv(graph.image(), *cpu.op);
  Require(static_cast<bool>(node.record().op_env), "the CPU has no operator for " + Describe(layer));
  return cpu.cache_bytes;
}

void AddCacheTensor(Graph& graph, size_t bytes) {
  Require(bytes <= INT32_MAX, "the cache is too large");
  const TensorRef cache = graph.AddTensor();
  graph.tensor(cache).type = DataTypeCode::kUint8;
  graph.tensor(cache).dims.w = static_cast<int32_t>(bytes);
  graph.image().ext().cache_tensor_or_arena_size = cache.offset;
}

}  // namespace

void CpuTarget::MakeOperators(Graph& graph) const {
  // The cache is sized by the maximum, not the sum: needs of 100, 300 and 200 bytes give one
  // tensor of 300.
  size_t cache_bytes = 0;
  for (Layer& layer : graph.layers())
    cache_bytes = std::max(cache_bytes, MakeOperator(graph, layer, options_));
  if (cache_bytes > 0) AddCacheTensor(graph, cache_bytes);
}

}  // namespace zeltora::nn::writer
