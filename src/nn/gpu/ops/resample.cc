/*
 * Names and binds the kernels of five operators that map an input onto an output grid of another
 * size. Four of them run a single kernel: a function or fixed literal gives its name, and a
 * Prepare function binds the tensors, pitches and settings in the order the kernel takes them.
 * Pooling3D instead follows two-dimensional pooling, with an optional padding stage before a
 * windowed kernel and the shared global pooling kernel for whole volumes. The names must match
 * rows of a kernel table, and those of the global kernels are in the pooling family's.
 */
#include "nn/gpu/ops/resample.h"

#include <cstring>
#include <tuple>

#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/sample.cl.h"
#include "nn/gpu/ops/families.h"
#include "nn/gpu/ops/padding_stage.h"
#include "nn/gpu/ops/pooling.h"
#include "nn/gpu/ops/resize_bilinear.h"

namespace zeltora::nn::gpu {
namespace {

// The kernel's own limits to the input come in words that the layout leaves free.
KivoStatus PrepareResizeNearest(Node node, ResizeEnv& env) {
  const auto& resize = node.params<ResizeNearestLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  // Every sampling mode but kFloor takes the scale for aligned corners. From 4 columns to 8,
  // kFloor steps by 4/8 = 0.5 and the others by 3/7.
  return Bind(
      env.kernel, WorkOf(out), in, out,
      Block<8>(PitchesOf(in), PitchesOf(out), resize.half_pixel, resize.sampling, in.dims.w, in.dims.h),
      ResizeScales(in.dims, out.dims, resize.sampling != NearestSampling::kFloor));
}

KernelName UpSampleName(Node node) {
  // One factor serves both axes, so 2 gives "upsample_2x2", the one name of this form in the table
  // below.
  const int32_t factor = node.params<UpSampleLayerParams>().factor;
  return "upsample" + NameField("_", {factor, factor});
}

KivoStatus PrepareUpSample(Node node, PlainEnv& env) {
  const auto& upsample = node.params<UpSampleLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(
      env.kernel, WorkOf(out), in, out, upsample.multiplier,
      Block<8>(PitchesOf(in), out.dims.w, out.dims.h, PitchesOf(out), upsample.factor, upsample.factor));
}

KernelName UpSample3dName(Node node) {
  const auto& upsample = node.params<UpSample3dLayerParams>();
  // The name lists depth, height and width in that order.
  return "upsample3d" + NameField("_", {upsample.factor_d, upsample.factor_h, upsample.factor_w});
}

KivoStatus PrepareUpSample3d(Node node, PlainEnv& env) {
  const auto& upsample = node.params<UpSample3dLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const Dims from = KernelDims(in), to = KernelDims(out);
  // The kernel takes sizes and factors with the width first, the reverse of the order in the name.
  // Swapping two factors would go unnoticed while all of them are 2.
  return Bind(env.kernel, WorkOf(out), in, out,
              Block<16>(from.w, from.h, from.d, from.c, PitchesOf(in), to.w, to.h, to.d, to.c, PitchesOf(out),
                        upsample.factor_w, upsample.factor_h, upsample.factor_d));
}

KernelName GridSampleName(Node node) {
  // The rank comes from the operator's settings, not from the shape of the tensors. A value
  // outside the enum falls through to the last return.
  switch (node.env<GridSampleEnv>().settings.rank) {
    case GridRank::kPlane:
      return "grid_sample_4d";
    case GridRank::kVolume:
      return "grid_sample_5d";
  }
  return "grid_sample";  // has no kernel
}

// Where the grid's data is and how it is laid out. A node without a grid has a null tensor and
// null memory.
struct Grid {
  const TensorRecord* tensor = nullptr;
  ClMem memory = nullptr;
  Pitches pitches;
};

Grid GridOf(Node node) {
  // A grid given as a second input takes precedence over one stored as a constant.
  if (node.input_count() >= 2)
    return {&node.input(1), mf_Kivo_GpuGetClMem(MemoryOf(node.input(1))), PitchesOf(node.input(1))};
  if (node.constant_count() == 0) return {};
  const TensorRecord& grid = node.constant();
  // For a constant grid the strides are asked of the library and narrowed to the kernel's 32-bit
  // words, whereas an input's come from PitchesOf.
  return {&grid,
          mf_Kivo_GpuGetClMem(MemoryOf(grid)),
          {static_cast<int32_t>(mf_Kivo_GpuTensorRowStride(&grid)),
           static_cast<int32_t>(mf_Kivo_GpuTensorPlaneStride(&grid))}};
}

KivoStatus PrepareGridSample(Node node, GridSampleEnv& env) {
  const auto& sample = node.params<GridSampleLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  // Null memory makes the test below stop before it follows the tensor pointer, which is null as
  // well when the node has no grid. The null memory is then bound as the grid argument. With a
  // grid, a batch of 1 for an output batch of 4 is refused.
  const Grid grid = GridOf(node);
  const Dims from = KernelDims(in), to = KernelDims(out);
  // The kernel reads a grid of each item.
  if (grid.memory && KernelDims(*grid.tensor).n < to.n) return KivoStatus::kBadArgument;
  return Bind(env.kernel, WorkOf(out), in, out, grid.memory,
              Block<16>(from.w, from.h, from.d, from.c, PitchesOf(in), to.h, to.d, to.c, PitchesOf(out),
                        grid.pitches, sample.align_corners, sample.interpolation, sample.padding));
}

// ---- Pooling3D

KernelName Pooling3dName(const Pooling3dLayerParams& pooling) {
  const char* method = PoolingMethodName(pooling.method);
  // An unknown method yields no name, which CreatePooling3d reports as a bad argument.
  if (!method) return std::nullopt;
  // The name has no "3d" in it because planes and volumes share this kernel, which takes the depth
  // as an argument.
  if (pooling.global) return std::string("global_pooling_") + method;
  const std::string stride = NameField("_s", {pooling.stride_d, pooling.stride_h, pooling.stride_w});
  // With one element in the window both methods give the same result, so the name omits the
  // method. Otherwise a maximum over 2x2x2 with stride 2 is "pooling3d_max_k2x2x2_s2x2x2".
  if (pooling.kernel_d == 1 && pooling.kernel_h == 1 && pooling.kernel_w == 1)
    return "pooling3d" + NameField("_k", {1, 1, 1}) + stride;
  return "pooling3d_" + std::string(method) +
         NameField("_k", {pooling.kernel_d, pooling.kernel_h, pooling.kernel_w}) + stride;
}

// Max pooling repeats the edges, average pooling adds the node's value.
Padding Pooling3dPadding(const Pooling3dLayerParams& pooling, const Pooling3dEnv& env) {
  const auto& pads = env.window.pads;
  // The pads are stored in the order of Border's members, so they are passed by position.
  return {{pads[0], pads[1], pads[2], pads[3], pads[4], pads[5]},
          pooling.method == PoolingMethod::kMax ? ConvPadType::kReplicate : ConvPadType::kConstant,
          pooling.pad_value.as_float(),
          PadAxes::kVolume};
}

KivoStatus CreatePooling3d(Node node, Pooling3dEnv& env) {
  const auto& pooling = node.params<Pooling3dLayerParams>();
  const KernelName name = Pooling3dName(pooling);
  // Tested before anything is created, so a bad method leaves neither kernel behind.
  if (!name) return KivoStatus::kBadArgument;
  const KivoStatus status =
      CreatePaddingStage(env.padding_kernel, env.padded, node, Pooling3dPadding(pooling, env));
  return Failed(status) ? status : CreateKernel(env.kernel, node, *name);
}

KivoStatus PreparePooling3d(Node node, Pooling3dEnv& env) {
  const auto& pooling = node.params<Pooling3dLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const KivoStatus status =
      PrepareShippedPaddingStage(env.padding_kernel, env.padded, node, Pooling3dPadding(pooling, env));
  if (Failed(status)) return status;
  // Whole volumes are pooled from the input itself, even where a padding stage was prepared.
  if (pooling.global) return BindGlobalPooling(env.kernel, in, out, ReciprocalVolume(in.dims));
  const TensorRecord& source = env.padded.TensorOr(in);
  const Pitches pitches = PitchesOf(source);
  const Pitches out_pitches = PitchesOf(out);
  // The window as plain words: 3 for the kernel, 3 for the stride and 6 for the pads, 12 in all.
  // The copy relies on the struct being nothing but packed 32-bit values.
  std::array<int32_t, sizeof(Pooling3dWindow) / sizeof(int32_t)> window;
  std::memcpy(window.data(), &env.window, sizeof(window));
  return std::apply(
      [&](auto... words) {
        // This kernel takes every number as an argument of its own instead of in a block, so the
        // words are unpacked in the order in which Pooling3dWindow declares them. A new or moved
        // member there would shift the arguments.
        return Bind(env.kernel, WorkOf(out), source, in.dims.w, in.dims.h, in.dims.d, pitches.row,
                    pitches.plane, out, out.dims.d, out_pitches.row, out_pitches.plane, words...);
      },
      window);
}

KivoStatus ForwardPooling3d(Node node, Pooling3dEnv& env) {
  // Must make the same choice as PreparePooling3d, which binds the global kernel to the unpadded
  // input.
  return node.params<Pooling3dLayerParams>().global ? EnqueueAll(node, env.kernel) : EnqueueAll(node, env);
}

constexpr OpDescriptor kOperators[] = {
    SingleKernel<Named<"resize_nearest">, PrepareResizeNearest>(OpCode::kGpuResizeNearest),
    SingleKernel<UpSampleName, PrepareUpSample>(OpCode::kGpuUpSample),
    SingleKernel<UpSample3dName, PrepareUpSample3d>(OpCode::kGpuUpSample3d),
    SingleKernel<GridSampleName, PrepareGridSample>(OpCode::kGpuGridSample),
    Operator<CreatePooling3d, PreparePooling3d, ForwardPooling3d>(OpCode::kGpuPooling3d),
};

constexpr KernelRow kKernels[] = {
    {"resize_nearest", source::kSample, "NEAREST", {4, 2}},
    {"upsample_2x2", source::kSample, "UPSAMPLE", {8, 2}},
    {"upsample3d_2x2x2", source::kSample, "UPSAMPLE_VOLUME", {8, 2, 2}},
    {"grid_sample_4d", source::kSample, "GRID"},
    {"grid_sample_5d", source::kSample, "GRID VOLUME"},
};

}  // namespace

constinit const OperatorFamily kResampleFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
