/*
 * Refuses a float DeConv whose weights input is listed more than once among all layers' inputs,
 * since another reader would find the weights rearranged.
 */
#include "netwriter/cpu/deconv_recipes.h"

#include <algorithm>

namespace zeltora::nn::writer {

void RequireOwnWeightsInput(CpuLayer& cpu) {
  if (cpu.quantized() || cpu.layer.inputs.size() != 2) return;
  const TensorRef weights = cpu.layer.inputs[1];
  size_t readers = 0;
  for (const Layer& layer : cpu.graph.layers()) readers += std::ranges::count(layer.inputs, weights);
  Require(readers == 1, Describe(cpu.layer) + " rearranges its weights input, which nothing else may read");
}

}  // namespace zeltora::nn::writer
