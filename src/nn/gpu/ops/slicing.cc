/*
 * Cuts, interleaves and pads tensors by binding kernels to them. Slice and ShuffleChannelConcat
 * are chains: Create fixes the number of kernels from the node's operand count and Prepare later
 * binds each one with its sizes, so that count must not change in between. StridedSlice and Crop
 * share one kernel through BindWindow and differ only in the window they compute, while both
 * padding operators hand a Padding to BindPadding. The tables at the end tie operator codes to
 * these functions and kernel names to their source.
 */
#include "nn/gpu/ops/slicing.h"

#include <algorithm>
#include <ranges>

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/slicing.cl.h"
#include "nn/gpu/ops/families.h"
#include "nn/gpu/ops/padding_stage.h"

namespace zeltora::nn::gpu {
namespace {

// ---- Slice

KivoStatus CreateSlice(Node node, SliceEnv& env) {
  const int32_t axis = node.params<SliceLayerParams>().axis;
  // Depth, which comes after W in the axis order, cannot be sliced. The limit on outputs keeps the
  // chain inside env.steps, which has one slot fewer than kMaxOutputs.
  if (axis < kAxisN || axis > kAxisW || node.output_count() > SliceEnv::kMaxOutputs)
    return KivoStatus::kBadArgument;
  const char* name = axis == kAxisW ? "slice_axis_w" : "slice_common";
  // Taking the maximum first keeps the unsigned count from wrapping when there are no outputs: 0
  // or 1 outputs give no kernel, 3 give two.
  return CreateChain(env.steps, std::max<uint32_t>(node.output_count(), 1) - 1, node,
                     [&](size_t) { return name; });
}

KivoStatus PrepareSlice(Node node, SliceEnv& env) {
  const int32_t axis = node.params<SliceLayerParams>().axis;
  const TensorRecord& in = node.input();
  const TensorRecord& first = node.output(0);
  const Dims size = KernelDims(in);
  Dims extent = size;
  Dims offset = {0, 0, 0, 0, 0};
  offset[axis] = KernelDims(first)[axis];
  for (uint32_t k = 0; k + 1 < node.output_count(); ++k) {
    const TensorRecord& piece = node.output(k + 1);
    const int32_t piece_extent = KernelDims(piece)[axis];
    // Step 0 covers outputs 0 and 1 together, the later steps one output each. Cutting 15 into 4,
    // 6 and 5 gives step 0 a range of 10 with offset 4, and step 1 a range of 5 with offset 10.
    extent[axis] = k == 0 ? WrappingAdd(offset[axis], piece_extent) : piece_extent;
    const KivoStatus status =
        Bind(env.steps[k], {extent.w, extent.h, size.d, extent.c, extent.n}, in, first, piece,
             Block<16>(WorkOf(first), PitchesOf(first), size.d, size.c, PitchesOf(in), KernelDims(piece).d,
                       piece.dims.c, PitchesOf(piece)),
             Block<8>(offset.w, offset.h, 0, offset.c, offset.n, size.d, extent.c, k));
    if (Failed(status)) return status;
    offset[axis] = WrappingAdd(offset[axis], piece_extent);
  }
  return KivoStatus::kOk;
}

// ---- ShuffleChannelConcat

KivoStatus CreateShuffleChannelConcat(Node node, ShuffleChannelConcatEnv& env) {
  const uint32_t steps = std::max<uint32_t>(node.input_count(), 1) - 1;
  return CreateChain(env.chain.steps, steps, node, [](size_t) { return "shuffle_channel_concat"; });
}

KivoStatus PrepareShuffleChannelConcat(Node node, ShuffleChannelConcatEnv& env) {
  // Create made no step for a single input, so there is nothing to bind.
  if (node.input_count() < 2) return KivoStatus::kOk;
  const TensorRecord& out = node.output();
  const Dims part = KernelDims(node.input());
  // Each step adds one way to the interleaving, which needs inputs of one shape.
  const bool alike = std::ranges::all_of(std::views::iota(0u, node.input_count()),
                                         [&](uint32_t i) { return KernelDims(node.input(i)) == part; });
  if (node.params<ConcatLayerParams>().axis != kAxisC || !alike) return KivoStatus::kBadArgument;
  const ChannelValues slopes = ChannelConstant(node, 0, SlopeCount(env.activation.enabled, out.dims.c));
  const TensorRecord* so_far = &node.input();
  for (uint32_t i = 0; i + 1 < node.input_count(); ++i) {
    const bool last = i + 2 == node.input_count();
    if (!last) {
      ScratchTensor& joined = env.chain.intermediates[i];
      Dims dims = KernelDims(out);
      // Step i leaves i + 2 inputs joined: with three inputs of 8 channels, step 0 fills 16
      // channels of scratch and step 1 writes all 24 to the output.
      dims.c = WrappingMul(part.c, int32_t(i + 2));
      SetDims(joined, dims);
      Occupy(joined, env.chain.blocks[i], node);
    }
    const TensorRecord& result = last ? out : env.chain.intermediates[i];
    const TensorRecord& next = node.input(i + 1);
    const uint32_t activate = last ? env.activation.enabled.get() : 0;
    const KivoStatus status =
        Bind(env.chain.steps[i], WorkOf(result), *so_far, next, result, slopes, env.activation.bound,
             Block<8>(PitchesOf(*so_far), PitchesOf(next), PitchesOf(result), slopes.stride(), activate),
             Block<4>(int32_t(i + 1), part.c, part.d));
    if (Failed(status)) return status;
    // The next step widens this result, so the steps have to run in order.
    so_far = &result;
  }
  return KivoStatus::kOk;
}

// ---- StridedSlice and Crop

// In the order N, C, H, W, D.
using AxisValues = std::array<int32_t, kRank>;

KivoStatus BindWindow(Node node, PlainEnv& env, const AxisValues& begin, const AxisValues& stride) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  return Bind(
      env.kernel, WorkOf(out), in, out,
      Block<8>(KernelDims(in).d, in.dims.c, PitchesOf(in), KernelDims(out).d, out.dims.c, PitchesOf(out)),
      Block<16>(begin, stride));
}

KivoStatus PrepareStridedSlice(Node node, PlainEnv& env) {
  const auto& params = node.params<StridedSliceLayerParams>();
  const Dims in = KernelDims(node.input());
  const bool volume = in.d != 1;
  AxisValues begin = {}, stride = {1, 1, 1, 1, 1};
  // A flat input has only four axes to name. Entries out of range are skipped and leave their axis
  // at begin 0 and stride 1. Begin and stride are looked up by the axis's number, not by its place
  // in this list.
  for (const int32_t named_axis : std::span(params.axes).first(volume ? kRank : kRank - 1)) {
    if (named_axis < 0 || named_axis >= kRank) continue;
    const int32_t axis = volume ? kAxisOfLogicalAxis[named_axis] : named_axis;
    // As shape inference counts them: -1 stands for the extent.
    const int32_t first = params.begin[named_axis];
    // With an extent of 10, -1 becomes 10 and -3 becomes 8.
    begin[axis] = first < 0 ? WrappingAdd(first, WrappingAdd(in[axis], 1)) : first;
    stride[axis] = params.stride[named_axis];
  }
  return BindWindow(node, env, begin, stride);
}

KivoStatus PrepareCrop(Node node, PlainEnv& env) {
  const auto& params = node.params<CropLayerParams>();
  const Dims in = KernelDims(node.input());
  const Dims out = KernelDims(node.output());
  // A negative margin counts as 0. Only the left and top margins are read; the output's size
  // decides where the window ends.
  const int32_t left = std::max<int32_t>(params.left, 0), top = std::max<int32_t>(params.top, 0);
  // The kernel reads input 0 alone, and inside it.
  if (out.n != in.n || out.c != in.c || out.d != in.d || int64_t{left} + out.w > in.w ||
      int64_t{top} + out.h > in.h) {
    // The sums above are taken in 64 bits, so a huge margin cannot wrap round and pass as one that
    // fits.
    return KivoStatus::kBadArgument;
  }
  // The window is in N, C, H, W, D order, hence top before left.
  return BindWindow(node, env, {0, 0, top, left, 0}, {1, 1, 1, 1, 1});
}

// ---- Padding

template <class Params>
Padding PaddingOfLayer(const Params& params, PadAxes axes) {
  return {{params.w.before, params.w.after, params.h.before, params.h.after},
          params.pad_type,
          params.pad_value.as_float(),
          axes};
}

// Judged by the output, so that a flat input padded in depth counts as a volume. PaddingName and
// PreparePadding both ask here, which keeps the kernel and its arguments on the same axes.
PadAxes AxesOf(Node node) { return node.output().dims.d >= 2 ? PadAxes::kVolume : PadAxes::kPlane; }

KernelName PaddingName(Node node) {
  return PaddingKernelName(node.params<Padding3dLayerParams>().pad_type, AxesOf(node));
}

KernelName Padding2ddName(Node node) {
  return PaddingKernelName(node.params<PaddingLayerParams>().pad_type, PadAxes::kPlane);
}

bool PadsBatchOrChannels(const AxisPads& n, const AxisPads& c) {
  return n.before != 0 || n.after != 0 || c.before != 0 || c.after != 0;
}

KivoStatus PreparePadding(Node node, PlainEnv& env) {
  const auto& params = node.params<Padding3dLayerParams>();
  // A Padding is given borders for width, height and depth only, so padding of the batch or the
  // channels cannot be expressed and is refused.
  if (PadsBatchOrChannels(params.n, params.c)) return KivoStatus::kBadArgument;
  Padding padding = PaddingOfLayer(params, AxesOf(node));
  padding.border.front = params.d.before;
  padding.border.back = params.d.after;
  return BindPadding(env.kernel, node.input(), node.output(), padding);
}

KivoStatus PreparePadding2dd(Node node, PlainEnv& env) {
  const auto& params = node.params<PaddingLayerParams>();
  if (PadsBatchOrChannels(params.n, params.c)) return KivoStatus::kBadArgument;
  // The plane form is used whatever the depth, in step with Padding2ddName.
  return BindPadding(env.kernel, node.input(), node.output(), PaddingOfLayer(params, PadAxes::kPlane));
}

constexpr OpDescriptor kOperators[] = {
    Operator<CreateSlice, PrepareSlice>(OpCode::kGpuSlice),
    Operator<CreateShuffleChannelConcat, PrepareShuffleChannelConcat>(OpCode::kGpuShuffleChannelConcat),
    SingleKernel<Named<"strided_slice">, PrepareStridedSlice>(OpCode::kGpuStridedSlice),
    SingleKernel<Named<"strided_slice">, PrepareCrop>(OpCode::kGpuCrop),
    SingleKernel<PaddingName, PreparePadding>(OpCode::kGpuPadding),
    SingleKernel<Padding2ddName, PreparePadding2dd>(OpCode::kGpuPadding2DD),
};

constexpr KernelRow kKernels[] = {
    {"slice_axis_w", source::kSlicing, "SLICE AXIS_W"},
    {"slice_common", source::kSlicing, "SLICE"},
    {"strided_slice", source::kSlicing, "STRIDED"},
    {"shuffle_channel_concat", source::kSlicing, "SHUFFLE_CONCAT"},
};

}  // namespace

constinit const OperatorFamily kSlicingFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
