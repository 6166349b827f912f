/*
 * Chooses a pooling kernel by a name built from the method, window and stride, and binds it to the
 * node's tensors. Windowed pooling may read a padded copy of the input, made by the padding stage,
 * while global pooling reads the input itself and skips that stage. Create and Prepare derive the
 * same padding from the node and its env, so kernel and arguments agree. The global binding and
 * its factor are also used by other operators that reduce whole channels.
 */
#include "nn/gpu/ops/pooling.h"

#include "base/numeric.h"
#include "nn/gpu/kernels/pooling.cl.h"
#include "nn/gpu/ops/families.h"
#include "nn/gpu/ops/padding_stage.h"

namespace zeltora::nn::gpu {

const char* PoolingMethodName(PoolingMethod method) {
  return method == PoolingMethod::kMax ? "max" : method == PoolingMethod::kAverage ? "ave" : nullptr;
}

// A 7 x 7 plane of depth 1 gives 1/49.
float ReciprocalVolume(const Dims& dims) {
  return 1.0f / static_cast<float>(WrappingMul(WrappingMul(dims.d, dims.w), dims.h));
}

KivoStatus BindGlobalPooling(KernelSlot& kernel, const TensorRecord& in, const TensorRecord& out,
                             float factor) {
  const Dims size = in.dims;
  // The width is counted in granules, rounded up, and widened to 64 bits before it is multiplied
  // by the height.
  const int32_t group = GroupSizeFor(DivCeil(int64_t{size.w}, kGranule) * size.h);
  RequestGroup(kernel, group);
  // The first work size equals the group, so one work-group handles one channel of one batch item:
  // 64 channels and a batch of 2 make 128 groups.
  return Bind(kernel, {group, WrappingMul(size.c, size.n)}, in, out, factor,
              Block<8>(size.w, size.h, size.d, size.c, PitchesOf(in), PitchesOf(out)));
}

namespace {

Padding StagePadding(const PoolingLayerParams& pooling, const PoolingEnv& env) {
  const PoolingPads::Sides border = env.border;
  // Right and bottom stay zero, since a plane's padding kernel is not given them and the stage
  // keeps its stored size. Repeated edges bring in no value that the input lacks, so a maximum is
  // still one of the input's.
  return {{.left = border.left, .top = border.top},
          pooling.method == PoolingMethod::kMax ? ConvPadType::kReplicate : ConvPadType::kConstant,
          pooling.pad_value.as_float()};
}

std::string PoolingKernelName(const PoolingLayerParams& pooling, const PoolingEnv& env) {
  const std::string method = PoolingMethodName(pooling.method);
  if (pooling.global == 1 && env.whole_rows == 0) return "global_pooling_" + method;
  if (pooling.global == 0 && env.whole_rows == 1) return "global_pooling_" + method + "_axis_w";
  const std::string window = NameField("_k", {pooling.kernel_h, pooling.kernel_w}) +
                             NameField("_s", {pooling.stride_h, pooling.stride_w});
  // The maximum and the mean of a single element are the same, so a 1x1 window leaves the method
  // out of the name. A 3x3 maximum with stride 2 becomes "pooling_max_k3x3_s2x2".
  return pooling.kernel_h == 1 && pooling.kernel_w == 1 ? "pooling" + window : "pooling_" + method + window;
}

KivoStatus Create(Node node, PoolingEnv& env) {
  const auto& pooling = node.params<PoolingLayerParams>();
  // This has to come first: PoolingKernelName makes a std::string of the method's name, which must
  // not be null.
  if (!PoolingMethodName(pooling.method)) return KivoStatus::kBadArgument;
  const KivoStatus status =
      CreatePaddingStage(env.padding_kernel, env.padded, node, StagePadding(pooling, env));
  return Failed(status) ? status : CreateKernel(env.kernel, node, PoolingKernelName(pooling, env));
}

KivoStatus Prepare(Node node, PoolingEnv& env) {
  const auto& pooling = node.params<PoolingLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const KivoStatus status =
      PrepareShippedPaddingStage(env.padding_kernel, env.padded, node, StagePadding(pooling, env));
  if (Failed(status)) return status;
  if (pooling.global) return BindGlobalPooling(env.kernel, in, out, ReciprocalVolume(in.dims));
  const TensorRecord& source = env.padded.TensorOr(node.input());
  // The size is that of the unpadded input, but the pitches must be those of the tensor actually
  // read.
  return Bind(env.kernel, WorkOf(out), source, out,
              Block<16>(in.dims.w, in.dims.h, PitchesOf(source), PitchesOf(out), env.counted, env.border));
}

KivoStatus Forward(Node node, PoolingEnv& env) {
  // The global kernel was bound to the input itself, so the padding kernel is not run for it.
  return node.params<PoolingLayerParams>().global ? EnqueueAll(node, env.kernel) : EnqueueAll(node, env);
}

constexpr OpDescriptor kOperators[] = {Operator<Create, Prepare, Forward>(OpCode::kGpuPooling)};

// The two rows with an empty last field are the kernels whose group size BindGlobalPooling
// requests itself. A window or stride that is not listed has no kernel here.
constexpr KernelRow kKernels[] = {
    {"global_pooling_ave", source::kPooling, "GLOBAL", {}},
    {"global_pooling_max", source::kPooling, "GLOBAL MAXIMUM", {}},
    {"global_pooling_max_axis_w", source::kPooling, "ROWS MAXIMUM"},
    {"pooling_ave_k2x2_s2x2", source::kPooling},
    {"pooling_ave_k3x3_s1x1", source::kPooling},
    {"pooling_ave_k3x3_s2x2", source::kPooling},
    {"pooling_ave_k3x3_s3x3", source::kPooling},
    {"pooling_ave_k4x4_s1x1", source::kPooling},
    {"pooling_ave_k4x8_s4x8", source::kPooling},
    {"pooling_ave_k7x7_s1x1", source::kPooling},
    {"pooling_k1x1_s2x2", source::kPooling},
    {"pooling_k1x1_s4x4", source::kPooling},
    {"pooling_max_k2x2_s1x1", source::kPooling, "MAXIMUM"},
    {"pooling_max_k2x2_s2x1", source::kPooling, "MAXIMUM"},
    {"pooling_max_k2x2_s2x2", source::kPooling, "MAXIMUM"},
    {"pooling_max_k3x3_s1x1", source::kPooling, "MAXIMUM"},
    {"pooling_max_k3x3_s2x2", source::kPooling, "MAXIMUM"},
    {"pooling_max_k3x3_s3x3", source::kPooling, "MAXIMUM"},
    {"pooling_max_k5x5_s1x1", source::kPooling, "MAXIMUM"},
    {"pooling_max_k7x7_s3x3", source::kPooling, "MAXIMUM"},
};

}  // namespace

constinit const OperatorFamily kPoolingFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
