// Activations, Eltwise and Concat.
#include <algorithm>
#include <utility>

#include "netwriter/gpu/recipes.h"
#include "nn/gpu/ops/activation.h"
#include "nn/gpu/ops/concat.h"
#include "nn/gpu/ops/eltwise.h"

namespace zeltora::nn::writer {
namespace {

template <FusedActivation kKind>
void SetUpRelu(GpuLayer& gpu) {
  // The layer is itself the activation, so Fuse is asked for the layer's own kind and only the
  // bound is kept.
  gpu.env<gpu::ReluEnv>().settings.bound = gpu.Fuse(kKind).bound;
}

void SetUpClamp(GpuLayer& gpu) {
  for (Constant& bound : gpu.constants) bound = AsPerChannel(std::move(bound));
}

// The mode that stretches `operand` over the output.
gpu::EltwiseMode ModeFor(const Dims& operand, const Dims& out) {
  if (operand == Dims{} && out.h * out.w * out.d > 1) return gpu::EltwiseMode::kScalar;
  // Height and width alone decide here: over a 32x32 output, a 32x32 operand is kMatrix and a 1x1
  // one is kVector, whatever their depths.
  return operand.h == out.h && operand.w == out.w ? gpu::EltwiseMode::kMatrix : gpu::EltwiseMode::kVector;
}

// Only the last step can exchange its operands, so a longer chain must start with a tensor of full size.
void PutFullSizeInputFirst(GpuLayer& gpu) {
  const std::span<TensorRef> inputs = gpu.graph.image().items(gpu.node.record().inputs);
  const auto full = std::ranges::find_if(inputs, [&](TensorRef input) {
    return gpu.graph.tensor(input).dims.get() == gpu.node.output().dims.get();
  });
  // Swaps the entries in the node's own list, so later calls of node.input() see the new order.
  // Without an input of the output's size, the order stays.
  if (full != inputs.end()) std::swap(inputs.front(), *full);
}

void RepeatEach(Constant& constant, int32_t times) {
  std::vector<float> repeated;
  // Repeats value by value, not the list as a whole: 0.5 and 2 taken three times become 0.5, 0.5,
  // 0.5, 2, 2, 2.
  for (const float value : constant.values<float>()) repeated.insert(repeated.end(), times, value);
  constant = PerChannel(repeated);
}

void SetUpEltwise(GpuLayer& gpu) {
  auto& env = gpu.env<gpu::EltwiseEnv>();
  env.activation = gpu.Fuse(gpu.node.params<EltwiseLayerParams>().activation);
  // Keeps the last constant alone, so there must be at least one.
  gpu.constants = {gpu.constants.back()};
  // Must come before the loop, which takes its operands by position.
  if (gpu.node.input_count() > 2) PutFullSizeInputFirst(gpu);

  const Dims out = gpu.node.output().dims;
  const uint32_t steps = std::min<uint32_t>(gpu.node.input_count() - 1, gpu::OperandChain::kMaxSteps);
  for (uint32_t step = 0; step < steps; ++step) {
    // From the second step on, the first operand is the result so far, which already has the
    // output's dims.
    const Dims first = step == 0 ? gpu.node.input().dims.get() : out;
    const Dims second = gpu.node.input(step + 1).dims;
    // The mode describes the operand that may need stretching: the first if the second has full
    // size, otherwise the second.
    env.modes[step] = ModeFor(second == out ? first : second, out);
    if (step + 1 < steps) {
      // Each step but the last writes to a scratch tensor of the output's dims. Three inputs take
      // two steps, with one scratch between them.
      gpu.AddScratch(env.chain.intermediates[step], env.chain.blocks[step], out);
    } else if (gpu::FoldsDepth(env.modes[step], first, second)) {
      RepeatEach(gpu.constants.front(), out.d);
    }
  }
}

void SetUpConcat(GpuLayer& gpu) {
  auto& params = gpu.node.params<ConcatLayerParams>();
  // A lone input has nothing to be joined with but a constant, so the flag is set in the node's
  // parameters before it is copied to the OpEnv.
  if (gpu.node.input_count() == 1) params.append_constant = 1;
  auto& env = gpu.env<gpu::ConcatEnv>();
  env.activation = gpu.Fuse(params.activation);
  env.appends_constant = params.append_constant;
  // One constant is expected in any case, and a second if one is appended, so a layer with a lone
  // input must bring two.
  Require(gpu.constants.size() == 1 + params.append_constant, "stray constants in " + Describe(gpu.layer));
}

constexpr GpuRecipe kRecipes[] = {
    {LayerCode::kRelu, OpCode::kGpuRelu, SetUpRelu<FusedActivation::kRelu>},
    {LayerCode::kRelu6, OpCode::kGpuRelu6, SetUpRelu<FusedActivation::kRelu6>},
    {LayerCode::kPrelu, OpCode::kGpuPrelu, SetUpRelu<FusedActivation::kPrelu>},
    {LayerCode::kElu, OpCode::kGpuElu},
    {LayerCode::kSigmoid, OpCode::kGpuSigmoid},
    {LayerCode::kTanh, OpCode::kGpuTanh},
    {LayerCode::kHardSwish, OpCode::kGpuHardSwish},
    {LayerCode::kSoftPlus, OpCode::kGpuSoftPlus},
    {LayerCode::kMathFunction, OpCode::kGpuMathFunction},
    {LayerCode::kClamp, OpCode::kGpuClamp, SetUpClamp},
    {LayerCode::kEltwise, OpCode::kGpuEltwise, SetUpEltwise},
    {LayerCode::kConcat, OpCode::kGpuConcat, SetUpConcat},
};

}  // namespace

constinit const GpuRecipes kGpuElementwiseRecipes = kRecipes;

}  // namespace zeltora::nn::writer
