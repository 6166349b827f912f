// Slice, ShuffleChannelConcat, StridedSlice, Crop and padding.
#include "netwriter/gpu/recipes.h"
#include "nn/gpu/ops/slicing.h"

namespace zeltora::nn::writer {
namespace {

// A single piece or source is moved by no kernel: it is the output.
void ShareSingle(GpuLayer& gpu) {
  if (gpu.layer.inputs.size() == 1 && gpu.layer.outputs.size() == 1)
    gpu.graph.ShareStorage(gpu.layer.outputs.front(), gpu.layer.inputs.front());
}

void SetUpShuffleChannelConcat(GpuLayer& gpu) {
  ShareSingle(gpu);
  auto& env = gpu.env<gpu::ShuffleChannelConcatEnv>();
  env.activation = gpu.Fuse(gpu.node.params<ConcatLayerParams>().activation);
  gpu.constants = {gpu.constants.back()};
  const Dims part = gpu.node.input().dims;
  const uint32_t steps = std::min<uint32_t>(gpu.node.input_count(), gpu::OperandChain::kMaxSteps + 1) - 1;
  for (uint32_t i = 0; i + 1 < steps; ++i) {
    Dims joined = gpu.node.output().dims;
    joined.c = part.c * static_cast<int32_t>(i + 2);
    gpu.AddScratch(env.chain.intermediates[i], env.chain.blocks[i], joined);
  }
}

constexpr GpuRecipe kRecipes[] = {
    {LayerCode::kSlice, OpCode::kGpuSlice, ShareSingle},
    {LayerCode::kShuffleChannelConcat, OpCode::kGpuShuffleChannelConcat, SetUpShuffleChannelConcat},
    {LayerCode::kStridedSlice, OpCode::kGpuStridedSlice},
    {LayerCode::kCrop, OpCode::kGpuCrop},
    // The GPU operators read each other's layer.
    {LayerCode::kPadding3d, OpCode::kGpuPadding},
    {LayerCode::kPadding, OpCode::kGpuPadding2DD},
};

}  // namespace

constinit const GpuRecipes kGpuSlicingRecipes = kRecipes;

}  // namespace zeltora::nn::writer
