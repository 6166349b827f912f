#include "nn/gpu/ops/deconv.h"

#include "base/numeric.h"
#include "nn/gpu/kernels/deconv.cl.h"
#include "nn/gpu/ops/conv.h"
#include "nn/gpu/ops/families.h"
#include "nn/gpu/ops/padding_stage.h"

namespace zeltora::nn::gpu {

std::string_view BuiltInWindow(const ConvGeometry& conv, const Margins& excess) {
  if (conv.group >= 2 || excess.top != 1 || excess.left != 1) return {};
  const std::string window = WindowName(conv);
  if (window == "_k4x4_s2x2_d1x1" && excess.bottom == 1 && excess.right == 1) return "_p1x1x1x1";
  return window == "_k3x3_s2x2_d1x1" ? "_p1x1" : "";
}

namespace {

Padding InputPadding(Node node, const DeconvEnv& env) {
  return {.border = env.input_pads.border(), .value = node.params<ConvGeometry>().pad_value.as_float()};
}

bool Crops(const Margins& excess) {
  return excess.top > 0 || excess.left > 0 || excess.bottom > 0 || excess.right > 0;
}

KivoStatus Create(Node node, DeconvEnv& env) {
  const ConvGeometry& conv = node.params<ConvGeometry>();
  std::string name = (conv.group >= 2 ? "group_deconv" : "deconv") + WindowName(conv);
  if (!env.full.enabled) name += BuiltInWindow(conv, env.excess);
  if (const KivoStatus status =
          CreatePaddingStage(env.padding_kernel, env.padded, node, InputPadding(node, env));
      Failed(status))
    return status;
  if (const KivoStatus status = CreateKernel(env.kernel, node, name); Failed(status)) return status;
  if (!env.full.enabled) return KivoStatus::kOk;
  return CreateKernel(env.window_kernel, node, Crops(env.excess) ? "padding_remove" : "padding_constant");
}

// The kernel either crops or pads, and takes both offsets as distances.
KivoStatus BindWindow(Node node, DeconvEnv& env) {
  const auto& conv = node.params<DeconvLayerParams>();
  const int32_t x = WrappingSub(conv.pad_left.get(), conv.adjust_w);
  const int32_t y = WrappingSub(conv.pad_top.get(), conv.adjust_h);
  const int32_t sign = Crops(env.excess) ? 1 : -1;
  const Border offsets = {.left = WrappingMul(x, sign), .top = WrappingMul(y, sign)};
  if (offsets.left < 0 || offsets.top < 0) return KivoStatus::kBadArgument;
  return BindPadding(env.window_kernel, env.full.tensor, node.output(),
                     {.border = offsets, .value = conv.pad_value.as_float()});
}

KivoStatus Prepare(Node node, DeconvEnv& env) {
  const auto& conv = node.params<DeconvLayerParams>();
  if (!HasConvWeights(node, conv.group, TapsOf(conv))) return KivoStatus::kBadArgument;
  if (env.full.enabled) {
    // Its channels and depth stay as the network gives them.
    const Dims full = Padded(node.output().dims, env.excess.border());
    SetPlane(env.full.tensor, full.w, full.h);
    env.full.tensor.dims.n = node.output().dims.n;
    Occupy(env.full.tensor, env.full.block, node);
  }
  const TensorRecord& target = env.full.TensorOr(node.output());
  if (Failed(PreparePaddingStage(env.padding_kernel, env.padded, node, InputPadding(node, env))) ||
      Failed(BindConv(env.kernel, node, {env.padded.TensorOr(node.input()), target, ConstantOrNull(node, 0)},
                      env.activation))) {
    return KivoStatus::kBadArgument;
  }
  return env.full.enabled ? BindWindow(node, env) : KivoStatus::kOk;
}

constexpr OpDescriptor kOperators[] = {Operator<Create, Prepare>(OpCode::kGpuDeconv)};

// A tile is as wide as one input texel spreads.
constexpr KernelRow kKernels[] = {
    {"deconv_k2x2_s2x2_d1x1", source::kDeconv, "", {8, 2}},
    {"deconv_k3x3_s2x2_d1x1", source::kDeconv, "", {8, 2}},
    {"deconv_k3x3_s2x2_d1x1_p1x1", source::kDeconv, "PAD=1", {8, 2}},
    {"deconv_k3x3_s3x3_d1x1", source::kDeconv, "", {12, 3}},
    {"deconv_k4x4_s2x2_d1x1", source::kDeconv, "", {8, 2}, 4},
    {"deconv_k4x4_s2x2_d1x1_p1x1x1x1", source::kDeconv, "PAD=1", {8, 2}, 4},
    {"deconv_k4x4_s4x4_d1x1", source::kDeconv, "", {16, 2}},
    {"deconv_k8x8_s4x4_d1x1", source::kDeconv, "", {16, 2}},
    {"deconv_k8x8_s8x8_d1x1", source::kDeconv, "", {32, 1}},
    {"deconv_k16x16_s8x8_d1x1", source::kDeconv, "", {32, 1}},
    {"group_deconv_k1x1_s2x2_d1x1", source::kDeconv, "", {8, 2}},
    {"group_deconv_k2x2_s2x2_d1x1", source::kDeconv, "", {8, 2}},
    {"group_deconv_k3x3_s2x2_d1x1", source::kDeconv, "", {8, 2}},
    {"group_deconv_k3x3_s3x3_d1x1", source::kDeconv, "", {12, 3}},
    {"group_deconv_k4x4_s2x2_d1x1", source::kDeconv, "", {8, 2}},
    {"group_deconv_k4x4_s4x4_d1x1", source::kDeconv, "", {16, 2}},
    {"group_deconv_k8x8_s4x4_d1x1", source::kDeconv, "", {16, 2}},
    {"group_deconv_k16x16_s8x8_d1x1", source::kDeconv, "", {32, 1}},
};

}  // namespace

constinit const OperatorFamily kDeconvFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
