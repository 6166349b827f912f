/*
 * Gives each operator that rearranges elements one kernel to run. A name function reads the node's
 * parameters, or the settings in its OpEnv, and either picks a kernel or yields no name for a case
 * that no kernel handles. A prepare function then checks the shapes where a kernel depends on
 * them, and binds the tensors along with a block of integers whose order the kernel must share.
 * The two tables at the end tie op codes to these functions and kernel names to their source and
 * build options.
 */
#include "nn/gpu/ops/layout.h"

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/layout.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {
namespace {

// W, H, D, C, N and the pitches.
std::array<int32_t, 7> ExtentOf(const TensorRecord& tensor) {
  // All five extents come from KernelDims, whereas LayersOf takes C from the tensor itself. Two of
  // these lists make 14 values, which is why PrepareReshape needs the block of 16.
  const Dims dims = KernelDims(tensor);
  const Pitches pitches = PitchesOf(tensor);
  return {dims.w, dims.h, dims.d, dims.c, dims.n, pitches.row, pitches.plane};
}

// Whether the tensor's layers are its channels alone, as the kernels that move blocks between channels,
// space and batch count them.
bool LayersAreChannels(const TensorRecord& tensor) { return KernelDims(tensor).d == 1; }

// D, C and the pitches.
std::array<int32_t, 4> LayersOf(const TensorRecord& tensor) {
  const Pitches pitches = PitchesOf(tensor);
  return {KernelDims(tensor).d, tensor.dims.c, pitches.row, pitches.plane};
}

// NHWC alone selects the channels-last kernel; every other layout value falls to the
// channels-first one, which Flatten names directly.
KernelName ReshapeName(Node node) {
  return node.params<ReshapeLayerParams>().layout == LayoutCode::kNhwc ? "reshape_hwc" : "reshape_chw";
}

KivoStatus PrepareReshape(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(env.kernel, WorkOf(out), in, out, Block<16>(ExtentOf(in), ExtentOf(out)));
}

// Shares the "permute" kernel with the any-order case of PrepareTranspose, so both blocks must
// begin alike: the layers of the input, those of the output, then the axis order. What follows the
// order differs: 0 and the axis count here, the transpose's kind there.
KivoStatus PreparePermute(Node node, PlainEnv& env) {
  const auto& permute = node.params<PermuteLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(env.kernel, WorkOf(out), in, out,
              Block<16>(LayersOf(in), LayersOf(out), permute.order, 0, permute.axis_count));
}

// The layer grid and the depth-and-channels swap use one kernel, because they differ only in the
// grid that PrepareTranspose hands over.
KernelName TransposeName(Node node) {
  switch (node.env<TransposeEnv>().settings.kernel) {
    case TransposeKernel::kLayerGrid:
    case TransposeKernel::kDepthAndChannels:
      return "transpose_axis_c";
    case TransposeKernel::kPlane:
      return "transpose_axis_hw";
    case TransposeKernel::kAnyOrder:
      return "permute";
  }
  // Reached when the stored setting is none of the enumerators.
  return std::nullopt;  // no kernel would know its order
}

KivoStatus PrepareTranspose(Node node, TransposeEnv& env) {
  const auto& transpose = node.params<TransposeLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const TransposeKernel kernel = env.settings.kernel;
  if (kernel == TransposeKernel::kAnyOrder) {
    return Bind(env.kernel, WorkOf(out), in, out,
                Block<16>(LayersOf(in), LayersOf(out), transpose.order,
                          mf_Kivo_TransposeLayer_GetKind(node.net(), node.ref())));
  }
  const Dims dims = KernelDims(in);
  // The two extents to swap. A plane swap takes them from W and H, a depth-and-channels swap from
  // D and C, and a layer grid from the node's own third and fourth extents.
  const std::array<int32_t, 2> grid =
      kernel == TransposeKernel::kPlane ? std::array{dims.w, dims.h}
      : kernel == TransposeKernel::kDepthAndChannels
          ? std::array{dims.d, dims.c}
          : std::array{transpose.extents[3].get(), transpose.extents[2].get()};
  // A grid of layers holds every layer of a batch item, and nothing else.
  const bool whole_items =
      kernel == TransposeKernel::kPlane ||
      (grid[0] > 0 && grid[1] > 0 && WrappingMul(grid[0], grid[1]) == WrappingMul(dims.c, dims.d));
  // With 6 channels of depth 2 an item has 12 layers: a grid of 3 by 4 passes and one of 3 by 3 is
  // refused. For depth and channels the product matches by construction, so only an extent below 1
  // can fail. The plane swap skips the test.
  if (!whole_items) return KivoStatus::kBadArgument;
  return Bind(env.kernel, WorkOf(out), in, out, Block<8>(PitchesOf(in), PitchesOf(out), grid));
}

KernelName DepthToSpaceName(Node node) {
  return node.params<DepthToSpaceLayerParams>().block == 2 ? "depth2space" : "depth2space_common";
}

KernelName SpaceToDepthName(Node node) {
  return node.params<DepthToSpaceLayerParams>().block == 2 ? "space2depth" : "space2depth_common";
}

// Serves both directions. The block size is passed even to the kernels built for a block of two,
// so that they and the common kernels take the same arguments.
KivoStatus PrepareDepthAndSpace(Node node, PlainEnv& env) {
  const auto& params = node.params<DepthToSpaceLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (params.block < 1 || !LayersAreChannels(in)) return KivoStatus::kBadArgument;
  return Bind(env.kernel, WorkOf(out), in, out,
              Block<8>(in.dims.c, PitchesOf(in), out.dims.c, PitchesOf(out), params.mode, params.block));
}

// The kernels take the block of 2 for granted.
KernelName BatchAndSpaceName(Node node, const char* name) {
  return node.params<BatchToSpaceLayerParams>().block == kBatchBlock ? KernelName(name) : std::nullopt;
}
// Batch moves borrow the kernels of depth and space, by passing four batch items off as one item
// with four times the channels.
KernelName BatchToSpaceName(Node node) { return BatchAndSpaceName(node, "depth2space"); }
KernelName SpaceToBatchName(Node node) { return BatchAndSpaceName(node, "space2depth"); }

// An input of 8 items with 3 channels is described to the kernel as having 4 * 3 = 12 channels,
// while the work size follows the real output.
KivoStatus PrepareBatchToSpace(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (!LayersAreChannels(in)) return KivoStatus::kBadArgument;
  return Bind(env.kernel, WorkOf(out), in, out,
              Block<8>(WrappingMul(kBatchPhases, in.dims.c), PitchesOf(in), out.dims.c, PitchesOf(out),
                       node.params<BatchToSpaceLayerParams>().mode));
}

KivoStatus PrepareSpaceToBatch(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (!LayersAreChannels(in)) return KivoStatus::kBadArgument;
  const Dims dims = out.dims;
  // Here it is the output whose batch items pass for channels, so WorkOf(out) would not do. An
  // output of 8 items with 3 channels is covered as 2 items with 12 channels. The shift divides by
  // kBatchPhases and must change along with it.
  const WorkSize work = {dims.w, dims.h, dims.d, WrappingMul(kBatchPhases, dims.c), dims.n >> 2};
  return Bind(env.kernel, work, in, out,
              Block<8>(in.dims.c, PitchesOf(in), WrappingMul(kBatchPhases, dims.c), PitchesOf(out),
                       node.params<BatchToSpaceLayerParams>().mode));
}

KivoStatus PrepareShuffleChannel(Node node, PlainEnv& env) {
  const auto& shuffle = node.params<ShuffleChannelLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const int32_t group_size = DivOrZero(in.dims.c.get(), shuffle.gpu_groups.get());
  // The groups must divide the channels exactly. With 12 channels and 3 groups the size is 4 and 4
  // * 3 gives 12 again; with 5 groups it is 2, and 2 * 5 = 10 is refused.
  if (group_size < 1 || WrappingMul(group_size, shuffle.groups.get()) != in.dims.c || !LayersAreChannels(in))
    return KivoStatus::kBadArgument;
  // This kernel is built with the same option as "transpose_axis_c", so the block starts as in
  // PrepareTranspose: both pairs of pitches, then a grid, here of group size by groups.
  return Bind(env.kernel, WorkOf(out), in, out,
              Block<8>(PitchesOf(in), PitchesOf(out), group_size, shuffle.groups, shuffle.gpu_option));
}

// Unlike TransposeName this refuses nothing: a setting outside the enumerators gets the common
// kernel.
KernelName TileName(Node node) {
  switch (node.env<TileEnv>().settings.kernel) {
    case TileKernel::kPlane:
      return "tile_axis_hw";
    case TileKernel::kChannels:
      return "tile_axis_c";
    default:
      return "tile_common";
  }
}

KivoStatus PrepareTile(Node node, TileEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(env.kernel, WorkOf(out), in, out, Block<16>(ExtentOf(in), LayersOf(out)));
}

// Only axis 1 has a kernel; any other axis yields no name.
KernelName ConstExpandName(Node node) {
  return node.params<ConstExpandLayerParams>().axis == 1 ? KernelName("constexpand_axis_c") : std::nullopt;
}

KivoStatus PrepareConstExpand(Node node, PlainEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(env.kernel, WorkOf(out), in, out, node.params<ConstExpandLayerParams>().value,
              Block<8>(LayersOf(in), LayersOf(out)));
}

// The input's H and W follow in words that the layout leaves free, so that indices can be clamped.
KivoStatus PrepareGather(Node node, PlainEnv& env) {
  const auto& gather = node.params<GatherLayerParams>();
  const TensorRecord& in = node.input();
  const TensorRecord& indices = node.input(1);
  const TensorRecord& out = node.output();
  constexpr int32_t kIndexWords = 4;
  // Both the four- and the five-dimensional channels-last layouts set this flag, which travels in
  // the block beside the axis.
  const bool channels_last = gather.layout == LayoutCode::kNhwc || gather.layout == LayoutCode::kNdhwc;
  // These make 16 values and fill the block, so another one needs a larger block. The indices may
  // be stored as floats, and the HoldsFloats entry tells the kernel which they are.
  return Bind(env.kernel, WorkOf(out), in, out, indices,
              Block<16>(LayersOf(in), LayersOf(out), PitchesOf(indices), channels_last, gather.axis,
                        HoldsFloats(indices), kIndexWords, in.dims.h, in.dims.w));
}

constexpr OpDescriptor kOperators[] = {
    SingleKernel<ReshapeName, PrepareReshape>(OpCode::kGpuReshape),
    SingleKernel<Named<"reshape_chw">, PrepareReshape>(OpCode::kGpuFlatten),
    SingleKernel<Named<"permute">, PreparePermute>(OpCode::kGpuPermute),
    SingleKernel<TransposeName, PrepareTranspose>(OpCode::kGpuTranspose),
    SingleKernel<DepthToSpaceName, PrepareDepthAndSpace>(OpCode::kGpuDepthToSpace),
    SingleKernel<SpaceToDepthName, PrepareDepthAndSpace>(OpCode::kGpuSpaceToDepth),
    SingleKernel<BatchToSpaceName, PrepareBatchToSpace>(OpCode::kGpuBatchToSpace),
    SingleKernel<SpaceToBatchName, PrepareSpaceToBatch>(OpCode::kGpuSpaceToBatch),
    SingleKernel<Named<"shuffle_channel">, PrepareShuffleChannel>(OpCode::kGpuShuffleChannel),
    SingleKernel<TileName, PrepareTile>(OpCode::kGpuTile),
    SingleKernel<ConstExpandName, PrepareConstExpand>(OpCode::kGpuConstExpand),
    SingleKernel<Named<"gather">, PrepareGather>(OpCode::kGpuGather),
};

// Each name that the functions above can return needs a row here. Rows with equal options, such as
// "tile_axis_hw" and "tile_common", differ in name alone.
constexpr KernelRow kKernels[] = {
    {"reshape_chw", source::kLayout, "RESHAPE"},
    {"reshape_hwc", source::kLayout, "RESHAPE CHANNELS_LAST"},
    {"permute", source::kLayout, "PERMUTE"},
    {"transpose_axis_c", source::kLayout, "TRANSPOSE_LAYERS"},
    {"transpose_axis_hw", source::kLayout, "TRANSPOSE_PLANE", {4, 4}},
    {"depth2space", source::kLayout, "DEPTH_TO_SPACE BLOCK_OF_TWO", {8, 2}},
    {"depth2space_common", source::kLayout, "DEPTH_TO_SPACE"},
    {"space2depth", source::kLayout, "SPACE_TO_DEPTH BLOCK_OF_TWO", {4, 1, 1, 4}},
    {"space2depth_common", source::kLayout, "SPACE_TO_DEPTH"},
    {"shuffle_channel", source::kLayout, "TRANSPOSE_LAYERS"},
    {"tile_axis_hw", source::kLayout, "TILE"},
    {"tile_axis_c", source::kLayout, "TILE WHOLE_ROWS"},
    {"tile_common", source::kLayout, "TILE"},
    {"constexpand_axis_c", source::kLayout, "EXPAND_CHANNELS", {4, 2}},
    {"gather", source::kLayout, "GATHER"},
};

}  // namespace

constinit const OperatorFamily kLayoutFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
