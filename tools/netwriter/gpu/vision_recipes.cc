// Colour conversion, CostVolume, BilateralSliceApply, Gman, PriorBox and the layers that move nothing.
#include <algorithm>

#include "netwriter/gpu/recipes.h"

namespace zeltora::nn::writer {
namespace {

void SetUpGman(GpuLayer& gpu) {
  for (Constant& coefficients : gpu.constants) coefficients = AsPerChannel(std::move(coefficients));
}

template <size_t kCapacity>
Constant ListOf(const CountedFloats<kCapacity>& list, float otherwise) {
  const int32_t count = std::clamp<int32_t>(list.count, 0, int32_t{kCapacity});
  std::vector<float> values(std::max(count, 1), otherwise);
  for (int32_t i = 0; i < count; ++i) values[i] = list.values[i];
  return PerChannel(values);
}

// The kernel takes its sizes and ratios as constants, and four variances.
void SetUpPriorBox(GpuLayer& gpu) {
  auto& params = gpu.node.params<PriorBoxLayerParams>();
  Require(params.min_sizes.count >= 1, "a PriorBox needs a minimum size, in " + Describe(gpu.layer));
  // A maximum size of 0 stands for none, a ratio of 1 adds nothing.
  gpu.constants = {ListOf(params.min_sizes, 0), ListOf(params.max_sizes, 0), ListOf(params.aspect_ratios, 1)};
  if (params.variances.count == 1) {
    for (auto& variance : params.variances.values) variance = float{params.variances.values[0]};
  }
}

void ShareInput(GpuLayer& gpu) {
  gpu.graph.ShareStorage(gpu.layer.outputs.front(), gpu.layer.inputs.front());
}

constexpr GpuRecipe kRecipes[] = {
    {LayerCode::kNv21ToRgb, OpCode::kGpuNv21ToRgb},
    {LayerCode::kRgbToNv21, OpCode::kGpuRgbToNv21},
    {LayerCode::kCostVolume, OpCode::kGpuCostVolume},
    {LayerCode::kBilateralSliceApply, OpCode::kGpuBilateralSliceApply},
    {LayerCode::kGman, OpCode::kGpuGman, SetUpGman},
    {LayerCode::kPriorBox, OpCode::kGpuPriorBox, SetUpPriorBox},
    {LayerCode::kIdentity, OpCode::kGpuNoOp113, ShareInput},
};

}  // namespace

constinit const GpuRecipes kGpuVisionRecipes = kRecipes;

}  // namespace zeltora::nn::writer
