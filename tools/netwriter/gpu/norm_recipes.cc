// The normalisations. Their statistics live in buffers of the operator, one value for each group or row.
#include <algorithm>
#include <cfloat>

#include "base/numeric.h"
#include "netwriter/gpu/recipes.h"
#include "nn/gpu/ops/norm.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::writer {
namespace {

// A caller's block holds the means after its header, then the deviations, each from a multiple of these
// bytes.
constexpr int32_t kBlockAlignment = 128;

// Never empty, so that a node without groups still loads and its Prepare reports it.
void DescribeStatistics(GpuLayer& gpu, gpu::OwnedTensor& tensor, int32_t groups) {
  const int32_t count = std::max(groups, 1);
  tensor = {};
  tensor.type = gpu.node.output().type;
  tensor.layout = LayoutCode::kPerChannel;
  tensor.dims = Dims{.w = count};
  tensor.align = Dims{.n = count};
}

template <class Env>
void DescribeBoth(GpuLayer& gpu, Env& env, int32_t count) {
  DescribeStatistics(gpu, env.mean, count);
  DescribeStatistics(gpu, env.deviation, count);
  if constexpr (requires { env.deviation_origin; }) {
    const int32_t bytes = WrappingMul(count, ElementBytes(env.mean.type));
    env.mean_origin = kBlockAlignment;
    env.deviation_origin = kBlockAlignment + DivCeil(bytes, kBlockAlignment) * kBlockAlignment;
  }
}

// Scales of 1 and shifts of 0 where the layer has none, so that the kernel always finds them; else one value
// for all, or one for each of `count`.
void AddScaleAndShift(GpuLayer& gpu, int32_t count) {
  if (gpu.constants.empty()) gpu.constants.push_back(PerChannel(std::vector<float>(count, 1.0f)));
  if (gpu.constants.size() == 1) gpu.constants.push_back(ZeroPerChannel(count));
  for (Constant& constant : gpu.constants) {
    constant = AsPerChannel(std::move(constant));
    Require(constant.dims.n == count || constant.dims.n == 1,
            "scales or shifts do not match the tensor in " + Describe(gpu.layer));
  }
}

void SetUpInstanceNorm(GpuLayer& gpu) {
  const Dims out = gpu.node.output().dims;
  auto& env = gpu.env<gpu::InstanceNormEnv>();
  DescribeBoth(gpu, env, WrappingMul(out.n, out.c));
  AddScaleAndShift(gpu, out.c);
  env.activation = gpu.Fuse(gpu.node.params<InstanceNormLayerParams>().activation);
}

void SetUpGroupNorm(GpuLayer& gpu) {
  const Dims out = gpu.node.output().dims;
  auto& env = gpu.env<gpu::InstanceNormEnv>();
  DescribeBoth(gpu, env, WrappingMul(out.n, gpu.node.params<GroupNormLayerParams>().groups.get()));
  AddScaleAndShift(gpu, out.c);
  env.activation = {0, FLT_MAX};
}

// Whole planes make one group for each batch item; rows scale and shift each column.
void SetUpLayerNorm(GpuLayer& gpu) {
  const Dims out = gpu.node.output().dims;
  auto& env = gpu.env<gpu::LayerNormEnv>();
  const bool rows = gpu.node.params<LayerNormLayerParams>().over_planes == 0;
  env.groups = 1;
  const int32_t planes = WrappingMul(WrappingMul(out.n, out.c), out.d);
  DescribeBoth(gpu, env, rows ? WrappingMul(planes, DivCeil(out.h, gpu::kGranule) * gpu::kGranule) : out.n);
  AddScaleAndShift(gpu, rows ? out.w : out.c);
  gpu.constants.push_back(ZeroPerChannel(out.c));
  env.activation = {0, FLT_MAX};
}

void SetUpMadIn(GpuLayer& gpu) {
  const Dims out = gpu.node.output().dims;
  auto& env = gpu.env<gpu::MadInEnv>();
  DescribeBoth(gpu, env, out.c);
  AddScaleAndShift(gpu, out.c);
  gpu.constants.push_back(ZeroPerChannel(out.c));
  env.bound = FLT_MAX;
}

constexpr GpuRecipe kRecipes[] = {
    {LayerCode::kInstanceNorm, OpCode::kGpuInstanceNorm, SetUpInstanceNorm},
    {LayerCode::kGroupNorm, OpCode::kGpuGroupNorm, SetUpGroupNorm},
    {LayerCode::kLayerNorm, OpCode::kGpuLayerNorm, SetUpLayerNorm},
    {LayerCode::kMadIn, OpCode::kGpuMadIn, SetUpMadIn},
};

}  // namespace

constinit const GpuRecipes kGpuNormRecipes = kRecipes;

}  // namespace zeltora::nn::writer
