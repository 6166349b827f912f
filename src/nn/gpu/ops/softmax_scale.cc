/*
 * Binds softmax along one axis, scaling per channel or per element, and two normalisations across
 * channels. CreateSoftmax picks the kernel and records in the settings whether a wide row is
 * shared by a work-group; PrepareSoftmax reads that record back to size the range. The three scale
 * operators go through one PrepareScale template, which gets its scale and bias from ScaleOperand.
 * MaxSelectNorm runs two kernels in order, the scratch tensor `ratios` carrying the result of the
 * first to the second.
 */
#include "nn/gpu/ops/softmax_scale.h"

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/channel_scale.cl.h"
#include "nn/gpu/kernels/softmax.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {
namespace {

constexpr int32_t kSoftmaxAxisC = 1, kSoftmaxAxisH = 2, kSoftmaxAxisW = 3;

// Asks the stored mode, not the width, so that Prepare keeps to the kernel that Create has chosen.
bool Grouped(const SoftmaxEnv& env) { return env.settings.width_mode == SoftmaxWidthMode::kGrouped; }

KivoStatus CreateSoftmax(Node node, SoftmaxEnv& env) {
  const char* name = nullptr;
  switch (node.params<SoftmaxLayerParams>().axis) {
    case kSoftmaxAxisC:
      name = "softmax_axis_c";
      break;
    case kSoftmaxAxisH:
      name = "softmax_axis_h";
      break;
    case kSoftmaxAxisW:
      // The width is rounded up first, so 95 already counts as 96 and takes the grouped kernel.
      if (RoundUp(node.output().dims.w.get(), kGranule) >= kGroupedSoftmaxWidth)
        env.settings.width_mode = SoftmaxWidthMode::kGrouped;
      name = Grouped(env) ? "softmax_axis_w_reduce" : "softmax_axis_w";
      break;
    default:
      return KivoStatus::kBadArgument;
  }
  return CreateKernel(env.kernel, node, name);
}

// A group for every 4, 8, ... texels of a row.
int32_t SoftmaxGroupSize(int32_t width) {
  // A width of 96 gives 16, 130 gives 32 and 600 gives 128. From 96 to 2044 that makes 4 to 8
  // columns an item; beyond that the cap of 256 makes it more.
  const int32_t rounded = RoundUp(width, kGranule);
  return rounded >= 1024 ? 256 : rounded >= 512 ? 128 : rounded >= 256 ? 64 : rounded >= 128 ? 32 : 16;
}

KivoStatus PrepareSoftmax(Node node, SoftmaxEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  WorkSize work = WorkOf(out);
  if (Grouped(env)) {
    // The range is as wide as the group, so that one group takes a whole row.
    work.w = SoftmaxGroupSize(in.dims.w);
    RequestGroup(env.kernel, work.w);
  }
  const auto extents = [](const TensorRecord& t) {
    const Dims dims = KernelDims(t);
    return Block<6>(dims.w, dims.h, dims.d, dims.c, PitchesOf(t));
  };
  return Bind(env.kernel, work, in, out, Block<16>(extents(in), extents(out)));
}

// Per-channel values, or with `elementwise` a buffer with a value for each element of the output, at its
// pitches; null when the constant is neither.
ChannelValues ScaleOperand(Node node, uint32_t index, bool elementwise) {
  const TensorRecord& out = node.output();
  if (!elementwise) return ChannelConstant(node, index, out.dims.c);
  const TensorRecord* constant = ConstantOrNull(node, index);
  const auto count = [](const Dims& dims) { return int64_t{dims.n} * dims.c * dims.h * dims.w * dims.d; };
  const Dims size = KernelDims(out);
  // The plane pitch stands in for H x W, so padding inside a plane counts too: 8 channels with a
  // plane pitch of 120 need 960 values even if the picture is only 10 x 10. The count is in 64
  // bits because the product can exceed 32.
  const int64_t needed = count({size.n, size.c, 1, PitchesOf(out).plane, size.d});
  if (!constant || constant->layout != LayoutCode::kPerChannel || count(constant->dims) < needed) return {};
  return {mf_Kivo_GpuGetClMem(MemoryOf(*constant)), PitchesOf(out)};
}

template <bool kTwin, class Env>
KivoStatus PrepareScale(Node node, Env& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const bool elementwise = !kTwin && env.settings.elementwise == 1;
  const ChannelValues scale = ScaleOperand(node, 0, elementwise);
  const ChannelValues bias = ScaleOperand(node, 1, elementwise);
  // A twin always looks up its third constant. A plain Scale does so only when the node has that
  // many, and otherwise binds an empty operand.
  const ChannelValues slopes = kTwin || node.constant_count() >= 3
                                   ? ChannelConstant(node, 2, SlopeCount(env.settings.activate, out.dims.c))
                                   : ChannelValues{};
  // The scale is required in both modes. A missing bias is refused only in elementwise mode; per
  // channel it is bound as an empty operand.
  if (!scale.buffer || (elementwise && !bias.buffer)) return KivoStatus::kBadArgument;
  return Bind(
      env.kernel, WorkOf(out), in, out, scale, bias, slopes, env.settings.bound,
      Block<16>(PitchesOf(in), KernelDims(out).d, out.dims.c, PitchesOf(out), scale.pitches, bias.pitches,
                slopes.pitches, env.settings.activate, kTwin ? 0u : env.settings.elementwise.get()));
}

KivoStatus PrepareNormalizeNn(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const auto& params = node.params<NormalizeNnLayerParams>();
  const float power_and_epsilon[2] = {params.power, params.epsilon};
  return Bind(env.kernel, WorkOf(out), in, out,
              Block<8>(KernelDims(in).d, in.dims.c, PitchesOf(in), PitchesOf(out)), power_and_epsilon);
}

KivoStatus CreateMaxSelectNorm(Node node, MaxSelectNormEnv& env) {
  // The step's number completes the name, which has to match a row of kKernels.
  return CreateChain(env.steps, 2, node,
                     [](size_t step) { return "max_select_norm_step" + std::to_string(step); });
}

KivoStatus PrepareMaxSelectNorm(Node node, MaxSelectNormEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  // The kernels take a pixel's channels from consecutive layers.
  if (KernelDims(in).d != 1) return KivoStatus::kBadArgument;
  const auto& params = node.params<MaxSelectNormLayerParams>();
  // Step 0 writes `ratios` and step 1 reads it, so it is set up before either is bound.
  Occupy(env.ratios, env.block, node);
  const TensorRecord& ratios = env.ratios;
  const KivoStatus status = Bind(env.steps[0], WorkOf(in), in, ratios, params.threshold, params.epsilon,
                                 Block<8>(in.dims.c, PitchesOf(in), ratios.dims.c, PitchesOf(ratios)));
  if (Failed(status)) return status;
  return Bind(env.steps[1], WorkOf(out), ratios, out, params.epsilon,
              Block<8>(ratios.dims.c, PitchesOf(ratios), out.dims.c, PitchesOf(out)));
}

// Three codes share the "scale" kernel; the twins need their own instantiation because their env
// is another type.
constexpr OpDescriptor kOperators[] = {
    Operator<CreateSoftmax, PrepareSoftmax>(OpCode::kGpuSoftmax),
    SingleKernel<Named<"scale">, PrepareScale<false, ScaleEnv>>(OpCode::kGpuScale),
    SingleKernel<Named<"scale">, PrepareScale<true, ScaleTwinEnv>>(OpCode::kGpuScale2BD),
    SingleKernel<Named<"scale">, PrepareScale<true, ScaleTwinEnv>>(OpCode::kGpuScale337),
    SingleKernel<Named<"normalizenn_axis_c">, PrepareNormalizeNn>(OpCode::kGpuNormalizeNn),
    Operator<CreateMaxSelectNorm, PrepareMaxSelectNorm>(OpCode::kGpuMaxSelectNorm),
};

constexpr KernelRow kKernels[] = {
    {"softmax_axis_c", source::kSoftmax, "AXIS_C"},
    {"softmax_axis_h", source::kSoftmax, "AXIS_H"},
    {"softmax_axis_w", source::kSoftmax, "AXIS_W"},
    {"softmax_axis_w_reduce", source::kSoftmax, "AXIS_W GROUP", {1}},
    {"scale", source::kChannelScale, "SCALE"},
    {"normalizenn_axis_c", source::kChannelScale, "NORMALIZE"},
    {"max_select_norm_step0", source::kChannelScale, "MAX_SELECT_NORM STEP=0"},
    {"max_select_norm_step1", source::kChannelScale, "MAX_SELECT_NORM STEP=1"},
};

}  // namespace

constinit const OperatorFamily kSoftmaxScaleFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
