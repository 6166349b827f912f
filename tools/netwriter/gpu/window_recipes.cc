// Convolutions, pooling and bilinear resizing. Pads end up in kernel names and OpEnvs, so the pads that shape
// inference has resolved become explicit.
#include <algorithm>

#include "base/numeric.h"
#include "netwriter/gpu/recipes.h"
#include "nn/gpu/ops/conv.h"
#include "nn/gpu/ops/deconv.h"
#include "nn/gpu/ops/padding_stage.h"
#include "nn/gpu/ops/pooling.h"
#include "nn/gpu/ops/winograd.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::writer {
namespace {

// Leaves bias and slopes at their fixed places after the `leading` constants, as far as they are needed.
template <class Params>
gpu::Activation FuseIntoConv(GpuLayer& gpu, size_t leading = 1) {
  auto& params = gpu.node.params<Params>();
  params.pad_mode = PadMode::kExplicit;
  if (params.activation == FusedActivation::kNone) return {};
  const gpu::Activation activation = gpu.Fuse(params.activation);
  if (!params.has_bias)
    gpu.constants.insert(gpu.constants.begin() + leading, ZeroPerChannel(params.out_channels));
  params.has_bias = 1;
  return activation;
}

void PadIfNeeded(GpuLayer& gpu, gpu::Stage& stage, const gpu::Border& border) {
  if (border != gpu::Border{}) gpu.Enable(stage, gpu::Padded(gpu.node.input().dims, border));
}

// Takes a kernel with built-in zeros around the input where there is one, and else a padding stage.
template <class Env>
void ChoosePadding(GpuLayer& gpu, Env& env) {
  const ConvGeometry& conv = gpu.node.params<ConvGeometry>();
  const gpu::Padding padding = gpu::PaddingOf(conv);
  env.depthwise = conv.group >= 2 && padding.type == ConvPadType::kConstant && padding.value == 0 &&
                  GpuHasKernel(gpu::ConvKernelName(conv, true));
  if (!env.depthwise) PadIfNeeded(gpu, env.padded, padding.border);
}

template <class Params>
void SetUpWinograd(GpuLayer& gpu) {
  const auto& conv = gpu.node.params<Params>();
  Require(conv.kernel_h == 3 && conv.kernel_w == 3 && conv.stride_h == 1 && conv.stride_w == 1 &&
              conv.dilation_h == 1 && conv.dilation_w == 1 && conv.group == 1,
          "the Winograd transform does not fit " + Describe(gpu.layer));
  auto& env = gpu.env<gpu::WinogradEnv>();
  env.activation = FuseIntoConv<Params>(gpu);
  const Dims in = gpu.node.input().dims;
  const Dims out = gpu.node.output().dims;
  const gpu::Border border = gpu::PaddingToTiles(gpu::PaddingOf(conv), out).border;
  PadIfNeeded(gpu, env.padded, border);

  const int32_t tiles = DivCeil(out.h, gpu::kWinogradTile) * DivCeil(out.w, gpu::kWinogradTile);
  const auto transformed = [tiles](const Dims& dims) {
    return Dims{dims.n, gpu::kWinogradPositions, DivCeil(dims.c, gpu::kGranule) * dims.d,
                tiles * gpu::kGranule};
  };
  gpu.AddScratch(env.tiles, env.tiles_block, transformed(gpu::Padded(in, border)));
  gpu.AddScratch(env.products, env.products_block, transformed(out));
}

// The layer keeps a stand-in at the weights' place, constant 0; the operator has bias and slopes there.
void SetUpDynamicConv(GpuLayer& gpu) {
  gpu.op = OpCode::kGpuConvDynamicWeights;
  auto& env = gpu.env<gpu::DynamicConvEnv>();
  if (!gpu.constants.empty()) gpu.constants.erase(gpu.constants.begin());
  env.activation = FuseIntoConv<ConvLayerParams>(gpu, 0);
  ChoosePadding(gpu, env);
  const Dims given = gpu.node.input(1).dims;
  gpu.Describe(env.weights, {.c = given.n, .h = given.c, .w = given.h * given.w});
  env.weights.layout = LayoutCode::kConvWeights;
}

void SetUpConv(GpuLayer& gpu) {
  if (gpu.node.input_count() > 1) return SetUpDynamicConv(gpu);
  if (gpu.op == OpCode::kGpuWinogradConv) return SetUpWinograd<ConvLayerParams>(gpu);
  auto& env = gpu.env<gpu::ConvEnv>();
  env.activation = FuseIntoConv<ConvLayerParams>(gpu);
  ChoosePadding(gpu, env);
}

void SetUpConv3d(GpuLayer& gpu) {
  if (gpu.op == OpCode::kGpuWinogradConv3d) return SetUpWinograd<Conv3dLayerParams>(gpu);
  auto& env = gpu.env<gpu::ConvEnv>();
  env.activation = FuseIntoConv<Conv3dLayerParams>(gpu);
  PadIfNeeded(gpu, env.padded, gpu::PaddingOf(gpu.node.params<Conv3dLayerParams>()).border);
}

// The operator would add the layer's extra rows and columns at the top and on the left. As smaller trailing
// pads they come out where they belong.
void FoldAddedSize(DeconvLayerParams& deconv) {
  deconv.pad_bottom -= deconv.adjust_h + deconv.extra_h;
  deconv.pad_right -= deconv.adjust_w + deconv.extra_w;
  deconv.adjust_h = deconv.adjust_w = deconv.extra_h = deconv.extra_w = 0;
}

// The kernel fills a target of any size, so only leading pads need the window kernel. That either crops or
// pads.
void SetUpDeconv(GpuLayer& gpu) {
  auto& deconv = gpu.node.params<DeconvLayerParams>();
  auto& env = gpu.env<gpu::DeconvEnv>();
  env.activation = FuseIntoConv<DeconvLayerParams>(gpu);
  FoldAddedSize(deconv);
  if (deconv.pad_top == 0 && deconv.pad_left == 0) return;

  const bool crops = deconv.pad_top > 0 || deconv.pad_left > 0;
  const auto trailing = [crops](int32_t pad) { return crops ? std::max(pad, 0) : std::min(pad, 0); };
  env.excess = {deconv.pad_top, deconv.pad_left, trailing(deconv.pad_bottom), trailing(deconv.pad_right)};
  if (!gpu::BuiltInWindow(deconv, env.excess).empty()) return;
  gpu.Enable(env.full, gpu::Padded(gpu.node.output().dims, env.excess.border()));
}

void SetUpPooling(GpuLayer& gpu) {
  Require(gpu.node.output_count() == 1, "the GPU does not record the positions of maxima");
  auto& pooling = gpu.node.params<PoolingLayerParams>();
  pooling.pad_mode = PadMode::kExplicit;
  auto& env = gpu.env<gpu::PoolingEnv>();
  if (pooling.global) return;

  const Dims in = gpu.node.input().dims;
  const PoolingPads pads = mf_Kivo_PoolingLayer_GetPads(gpu.node.net(), gpu.node.ref());
  env.counted = pads.counted;
  env.border = pads.border;
  env.whole_rows = pooling.kernel_h == 1 && pooling.stride_h == 1 && pooling.kernel_w == in.w &&
                   pads.border == PoolingPads::Sides{};
  if (pads.border.left == 0 && pads.border.top == 0) return;
  gpu.Enable(env.padded, gpu::Padded(in, {pads.border.left, std::max(pads.border.right, 0), pads.border.top,
                                          std::max(pads.border.bottom, 0)}));
}

constexpr GpuRecipe kRecipes[] = {
    {LayerCode::kConv, OpCode::kGpuConv, SetUpConv},
    {LayerCode::kConv3d, OpCode::kGpuConv3d, SetUpConv3d},
    {LayerCode::kDeconv, OpCode::kGpuDeconv, SetUpDeconv},
    {LayerCode::kPooling, OpCode::kGpuPooling, SetUpPooling},
    {LayerCode::kResizeBilinear, OpCode::kGpuResizeBilinear},
};

}  // namespace

constinit const GpuRecipes kGpuWindowRecipes = kRecipes;

}  // namespace zeltora::nn::writer
