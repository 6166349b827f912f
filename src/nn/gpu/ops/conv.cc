/*
 * Sets up 2-D and 3-D convolutions, grouped and depthwise ones included, with weights from a
 * constant or from a second input. Creating a node makes its padding stage and picks a kernel by a
 * name spelled from the window. Where one window covers a channel's whole padded plane, it can
 * also re-lay the weights. Preparing checks the weights against the shapes, prepares the padding
 * and binds the arguments. Weights from an input first pass through a kernel of their own, which
 * writes them into the matrix that the convolution reads.
 */
#include "nn/gpu/ops/conv.h"

#include "base/buffer.h"
#include "base/numeric.h"
#include "nn/gpu/kernels/conv.cl.h"
#include "nn/gpu/kernels/conv_weights.cl.h"
#include "nn/gpu/ops/families.h"
#include "nn/gpu/ops/padding_stage.h"
#include "nn/gpu/transfer.h"

namespace zeltora::nn::gpu {

std::string WindowName(const ConvGeometry& conv) {
  // Height comes before width in each pair. A 3 by 3 window with stride 2 and dilation 1 gives
  // "_k3x3_s2x2_d1x1".
  return NameField("_k", {conv.kernel_h, conv.kernel_w}) + NameField("_s", {conv.stride_h, conv.stride_w}) +
         NameField("_d", {conv.dilation_h, conv.dilation_w});
}

std::string ConvKernelName(const ConvGeometry& conv, bool depthwise) {
  // A group of 0 or 1 counts as a plain convolution, whatever `depthwise` says.
  if (conv.group < 2) return "conv" + WindowName(conv);
  if (!depthwise) return "group_conv" + WindowName(conv);
  // Depthwise kernels have their padding compiled in, so it is part of the name, as left, right,
  // top, bottom. A 3 by 3 window with stride 2, padded only at the right and the bottom by 1, ends
  // in "_p0x1x0x1".
  return "depthwise_conv" + WindowName(conv) +
         NameField("_p", {conv.pad_left, conv.pad_right, conv.pad_top, conv.pad_bottom});
}

KivoStatus BindConv(KernelSlot& kernel, Node node, const ConvOperands& operands,
                    const Activation& activation) {
  // The weights are dereferenced below, so a caller may pass on a missing constant as null.
  if (!operands.weights) return KivoStatus::kBadArgument;
  const auto describe = [](const TensorRecord& tensor) {
    return Block<5>(tensor.dims.w, tensor.dims.h, tensor.dims.c, PitchesOf(tensor));
  };
  const int32_t channels = operands.out.dims.c;
  const ChannelValues bias = ChannelConstant(node, operands.bias_constant, channels);
  // The slopes follow the bias directly. With weights from an input, `bias_constant` is 0, so the
  // bias is constant 0 and the slopes are constant 1.
  const ChannelValues slopes =
      ChannelConstant(node, operands.bias_constant + 1, SlopeCount(activation.enabled, channels));
  return Bind(
      kernel, WorkOf(operands.out), operands.in, operands.out, *operands.weights, bias, slopes,
      activation.bound,
      Block<16>(describe(operands.in), describe(operands.out), MemoryPitchesOf(*operands.weights),
                bias.stride(), slopes.stride(), node.params<ConvGeometry>().group, activation.enabled));
}

bool HasConvWeights(Node node, int32_t group, int64_t taps, const TensorRecord* weights) {
  // The input channels that one output sees: 32 channels in 4 groups leave 8. A group of 0 is
  // taken as 1.
  const int32_t inputs = DivOrZero(node.input().dims.c.get(), std::max(group, 1));
  return weights && CoversWeights(*weights, node.output().dims.c, inputs, taps);
}

bool HasConvWeights(Node node, int32_t group, int64_t taps) {
  return HasConvWeights(node, group, taps, ConstantOrNull(node, 0));
}

namespace {

// Whether each channel is convolved by itself, with a window that is its whole padded plane.
bool IsFullWindow(Node node) {
  const ConvGeometry& conv = node.params<ConvGeometry>();
  // Adds the border itself, because the node's input is still unpadded. A 5 by 5 plane with a
  // border of 1 on each side is 7 by 7 and matches a 7 by 7 window.
  const Dims padded = Padded(node.input().dims, PaddingOf(conv).border);
  return conv.group == padded.c && conv.group == node.output().dims.c && padded.w == conv.kernel_w &&
         padded.h == conv.kernel_h;
}

// Moves the weights from their matrix into planes, where their texels line up with the input's.
KivoStatus SpreadWeights(TensorRecord& weights) {
  // The kind of memory shows that the move is done. A second pass would read the planes as if they
  // were still a matrix.
  if (dynamic_cast<OclDataImage3D*>(MemoryOf(weights))) return KivoStatus::kOk;  // by a node that shares them
  const Dims dims = weights.dims;
  const int32_t bytes = ElementBytes(weights.type);
  const int32_t taps = WrappingMul(dims.h, dims.w);
  // Widened before the multiplication, so that the product is formed in 64 bits.
  const int64_t per_output = int64_t{taps} * dims.c;
  HeapBuffer<std::byte> packed;
  if (!packed.Allocate(WrappingMul(static_cast<size_t>(per_output), size_t{1} * dims.n * bytes)))
    return KivoStatus::kNoMemory;

  // The same packed bytes are described twice. With 32 outputs, a 7 by 7 window and one channel
  // each, this layout has 32 planes of one row of 49 elements, and `as_planes` below sees 32
  // planes of 7 rows of 7. Both put the next output 49 elements on, so nothing has to be moved on
  // the host.
  const BlockLayout as_matrix = {bytes, taps, dims.c, 1, dims.n, 1, taps, per_output, per_output};
  if (Failed(mf_Kivo_GpuDownload(packed.data(), as_matrix, MemoryOf(weights), StridesOf(weights, 1)))) {
    return KivoStatus::kNoMemory;
  }
  // Only after the download, since `packed` is then the one copy of the weights, and before the
  // new image is made, so that the device need not hold both.
  ReleaseMemoryOf(weights);
  // The outputs are the third extent, so each gets a layer of its own in the image array.
  weights.data = mf_Kivo_GpuCreateImage3D(weights.type, {dims.w, dims.h, dims.n}, kAlignedVolume);
  const BlockLayout as_planes = {bytes, dims.w, dims.h, 1, dims.n, 1, dims.w, taps, taps};
  const bool moved =
      MemoryOf(weights) &&
      !Failed(mf_Kivo_GpuUpload(packed.data(), as_planes, MemoryOf(weights), StridesOf(weights, 1)));
  return moved ? KivoStatus::kOk : KivoStatus::kNoMemory;
}

KivoStatus CreateConv(Node node, ConvEnv& env) {
  const ConvGeometry& conv = node.params<ConvGeometry>();
  if (const KivoStatus status = CreatePaddingStage(env.padding_kernel, env.padded, node, PaddingOf(conv));
      Failed(status)) {
    return status;
  }
  const bool depthwise = env.depthwise == 1;
  // The flag comes first: a node marked depthwise keeps its named kernel even if its window fills
  // the plane.
  if (depthwise || !IsFullWindow(node))
    return CreateKernel(env.kernel, node, ConvKernelName(conv, depthwise));
  // The weights are about to be re-laid in place, so the constant must exist already at creation.
  if (node.constant_count() == 0) return KivoStatus::kBadArgument;
  if (const KivoStatus status = SpreadWeights(node.constant()); Failed(status)) return status;
  // The name carries no sizes, as the window is the padded plane itself.
  return CreateKernel(env.kernel, node, "depthwise_full_conv");
}

KivoStatus PrepareConv(Node node, ConvEnv& env) {
  const ConvGeometry& conv = node.params<ConvGeometry>();
  // Checked before anything is bound, so that the kernel is not given weights too small for its
  // window and channels.
  if (!HasConvWeights(node, conv.group, TapsOf(conv))) return KivoStatus::kBadArgument;
  const Padding padding = PaddingOf(conv);
  if (const KivoStatus status = PreparePaddingStage(env.padding_kernel, env.padded, node, padding);
      Failed(status)) {
    return status;
  }
  // Reads the padding stage's output where there is one and the node's own input otherwise, which
  // is why that stage is prepared first.
  return BindConv(env.kernel, node,
                  {env.padded.TensorOr(node.input()), node.output(), ConstantOrNull(node, 0)},
                  env.activation);
}

KivoStatus CreateConv3d(Node node, ConvEnv& env) {
  const auto& conv = node.params<Conv3dLayerParams>();
  const KivoStatus status = CreatePaddingStage(env.padding_kernel, env.padded, node, PaddingOf(conv));
  if (Failed(status)) return status;
  // Depth leads each triple: a 3 by 3 by 3 window with stride 2 and dilation 1 is
  // "conv3d_k3x3x3_s2x2x2_d1x1x1". The group is not in the name but goes to the kernel as an
  // argument.
  return CreateKernel(env.kernel, node,
                      NameField("conv3d_k", {conv.kernel_d, conv.kernel_h, conv.kernel_w}) +
                          NameField("_s", {conv.stride_d, conv.stride_h, conv.stride_w}) +
                          NameField("_d", {conv.dilation_d, conv.dilation_h, conv.dilation_w}));
}

KivoStatus PrepareConv3d(Node node, ConvEnv& env) {
  const auto& conv = node.params<Conv3dLayerParams>();
  const TensorRecord* weights = ConstantOrNull(node, 0);
  // The first factor is widened, so the whole product is 64-bit. A 3 by 3 by 3 window has 27 taps.
  const int64_t taps = int64_t{conv.kernel_d} * conv.kernel_h * conv.kernel_w;
  if (!weights || !HasConvWeights(node, conv.group, taps) ||
      Failed(PreparePaddingStage(env.padding_kernel, env.padded, node, PaddingOf(conv)))) {
    return KivoStatus::kBadArgument;
  }
  const auto describe = [](const TensorRecord& tensor) {
    // Depth is passed separately here, which makes four extents for a tensor where BindConv passes
    // three.
    const Dims dims = KernelDims(tensor);
    return Block<6>(dims.w, dims.h, dims.d, dims.c, PitchesOf(tensor));
  };
  const TensorRecord& in = env.padded.TensorOr(node.input());
  const TensorRecord& out = node.output();
  // Constant 0 holds the weights, so the bias is constant 1 and the slopes constant 2.
  const ChannelValues bias = ChannelConstant(node, 1, out.dims.c);
  const ChannelValues slopes = ChannelConstant(node, 2, SlopeCount(env.activation.enabled, out.dims.c));
  return Bind(
      env.kernel, WorkOf(out), in, out, *weights, bias, slopes, env.activation.bound,
      Block<16>(describe(in), describe(out)),
      Block<8>(MemoryPitchesOf(*weights), bias.pitches, slopes.pitches, conv.group, env.activation.enabled));
}

// Decides both the alignment of the weights matrix and the work size of the kernel that fills it.
// The two places have to go by the same test.
bool HasOneTap(const ConvGeometry& conv) { return conv.kernel_h == 1 && conv.kernel_w == 1; }

KivoStatus CreateDynamicConv(Node node, DynamicConvEnv& env) {
  const ConvGeometry& conv = node.params<ConvGeometry>();
  if (const KivoStatus status = CreatePaddingStage(env.padding_kernel, env.padded, node, PaddingOf(conv));
      Failed(status))
    return status;
  if (const KivoStatus status = CreateKernel(env.weights_kernel, node, "nchw_to_oihw"); Failed(status))
    return status;
  if (const KivoStatus status = CreateKernel(env.kernel, node, ConvKernelName(conv, env.depthwise != 0));
      Failed(status))
    return status;
  // The matrix's dims and type must be set in `env` before this runs; here it only receives its
  // memory.
  const Dims matrix = env.weights.dims;
  // With one tap, the row length is left as it is, while rows and planes are rounded up to
  // kGranule.
  const Box alignment = HasOneTap(conv) ? Box{1, kGranule, kGranule} : kDefaultAlignment;
  return Adopt(env.weights,
               mf_Kivo_GpuCreateImage2D(env.weights.type, {matrix.w, matrix.h, matrix.c}, alignment));
}

KivoStatus BindWeightsKernel(Node node, DynamicConvEnv& env) {
  const ConvGeometry& conv = node.params<ConvGeometry>();
  const TensorRecord& given = node.input(1);
  const int32_t inputs = DivOrZero(node.input().dims.c.get(), conv.group);
  const int32_t outputs = node.output().dims.c;
  // With one tap, a work item covers kGranule outputs, and rounding up gives a last, partly filled
  // group an item too. Otherwise there is one item for each pair of input and output channel.
  const WorkSize work =
      HasOneTap(conv) ? WorkSize{DivCeil(outputs, kGranule), inputs} : WorkSize{inputs, outputs};
  return Bind(
      env.weights_kernel, work, given, env.weights,
      Block<8>(given.dims.w, given.dims.h, inputs, outputs, PitchesOf(given), MemoryPitchesOf(env.weights)));
}

// Whether input 1 holds the weights as N outputs of C input channels, with the window's taps in a plane of
// each.
bool HasWeightsInput(Node node) {
  // Comes before input 1 is touched, which a node with a single input does not have.
  if (node.input_count() < 2) return false;
  // A copy, so that setting the depth to 1 for the check leaves the node's tensor unchanged.
  TensorRecord given = node.input(1);
  given.dims.d = 1;  // the re-layout reads one plane of each channel
  const ConvGeometry& conv = node.params<ConvGeometry>();
  return HasConvWeights(node, conv.group, TapsOf(conv), &given);
}

KivoStatus PrepareDynamicConv(Node node, DynamicConvEnv& env) {
  const Padding padding = PaddingOf(node.params<ConvGeometry>());
  // The order counts: the kernel for the weights reads input 1, whose presence and size the first
  // test establishes.
  if (!HasWeightsInput(node) || Failed(PreparePaddingStage(env.padding_kernel, env.padded, node, padding)) ||
      Failed(BindWeightsKernel(node, env))) {
    return KivoStatus::kBadArgument;
  }
  // The convolution is bound to the matrix that the weights kernel fills, not to input 1, so that
  // kernel has to run first.
  return BindConv(env.kernel, node, {env.padded.TensorOr(node.input()), node.output(), &env.weights, 0},
                  env.activation);
}

constexpr OpDescriptor kOperators[] = {
    Operator<CreateConv, PrepareConv>(OpCode::kGpuConv),
    Operator<CreateConv3d, PrepareConv3d>(OpCode::kGpuConv3d),
    Operator<CreateDynamicConv, PrepareDynamicConv>(OpCode::kGpuConvDynamicWeights),
};

// Tiles trade the reads they share against registers: further rows pay where windows overlap vertically, a
// second texel where they overlap along a row, and further channels because every channel of a tile reads the
// same input.
constexpr WorkTile kFourChannels = {4, 1, 1, 4};
constexpr WorkTile kTwoChannels = {4, 1, 1, 2};
constexpr WorkTile kTwoRowsTwoChannels = {4, 2, 1, 2};
// One work item yields 4 elements in 4 rows of 4 channels, 64 in all, as many as the tile of 8 by
// 2 with 4 channels below.
constexpr WorkTile kFourRowsFourChannels = {4, 4, 1, 4};
constexpr WorkTile kTwoTexelsTwoRowsFourChannels = {8, 2, 1, 4};
// Members left out take the defaults of WorkTile.
constexpr WorkTile kTwoTexelsTwoRows = {8, 2};
constexpr WorkTile kTwoRows = {4, 2};
constexpr WorkTile kOneRow = {4};

// Plain and Grouped differ only in the define. Neither passes the window's sizes separately; they
// stand in the name alone.
constexpr KernelRow Plain(std::string_view name, WorkTile tile) { return {name, source::kConv, "", tile}; }
constexpr KernelRow Grouped(std::string_view name, WorkTile tile) {
  return {name, source::kConv, "GROUPED", tile};
}

// The names must match letter for letter what ConvKernelName and CreateConv3d spell, so a new
// combination of window, stride and dilation needs a row of its own. In the depthwise rows PAD is
// the left and top padding: "_p1x2x1x2" goes with PAD=1.
constexpr KernelRow kKernels[] = {
    Plain("conv_k1x1_s1x1_d1x1", kFourChannels),
    Plain("conv_k1x1_s2x2_d1x1", kFourChannels),
    Plain("conv_k1x3_s1x1_d1x1", kFourChannels),
    Plain("conv_k1x5_s1x1_d1x1", kFourChannels),
    Plain("conv_k1x7_s1x1_d1x1", kFourChannels),
    Plain("conv_k2x2_s1x1_d1x1", kTwoRowsTwoChannels),
    Plain("conv_k2x2_s2x2_d1x1", kFourChannels),
    Plain("conv_k3x1_s1x1_d1x1", kTwoRowsTwoChannels),
    Plain("conv_k3x3_s1x1_d1x1", kFourRowsFourChannels),
    Plain("conv_k3x3_s1x1_d2x2", kTwoChannels),
    Plain("conv_k3x3_s1x1_d4x4", kTwoChannels),
    Plain("conv_k3x3_s1x1_d8x8", kTwoChannels),
    Plain("conv_k3x3_s1x1_d16x16", kTwoChannels),
    Plain("conv_k3x3_s2x2_d1x1", kTwoTexelsTwoRowsFourChannels),
    Plain("conv_k3x3_s3x3_d1x1", kTwoChannels),
    Plain("conv_k4x4_s1x1_d1x1", kTwoRowsTwoChannels),
    {"conv_k4x4_s2x2_d1x1", source::kConv, "", kTwoRowsTwoChannels, 1},
    Plain("conv_k4x4_s4x1_d1x1", kTwoChannels),
    Plain("conv_k4x4_s4x4_d1x1", kTwoChannels),
    Plain("conv_k5x1_s1x1_d1x1", kTwoRowsTwoChannels),
    Plain("conv_k5x5_s1x1_d1x1", kTwoRowsTwoChannels),
    Plain("conv_k5x5_s2x2_d1x1", kTwoChannels),
    Plain("conv_k5x5_s3x3_d1x1", kTwoChannels),
    Plain("conv_k7x1_s1x1_d1x1", kTwoRowsTwoChannels),
    Plain("conv_k7x7_s1x1_d1x1", kTwoRows),
    Plain("conv_k7x7_s2x2_d1x1", kTwoRows),
    Plain("conv_k7x7_s3x3_d1x1", kTwoRows),
    Plain("conv_k9x9_s1x1_d1x1", kTwoRows),

    Grouped("group_conv_k1x1_s1x1_d1x1", kTwoRows),
    Grouped("group_conv_k1x1_s1x4_d1x1", kOneRow),
    Grouped("group_conv_k2x2_s2x2_d1x1", kOneRow),
    Grouped("group_conv_k3x3_s1x1_d1x1", kTwoRows),
    Grouped("group_conv_k3x3_s1x1_d2x2", kOneRow),
    Grouped("group_conv_k3x3_s1x1_d4x4", kOneRow),
    Grouped("group_conv_k3x3_s1x1_d8x8", kOneRow),
    Grouped("group_conv_k3x3_s2x2_d1x1", kTwoRows),
    Grouped("group_conv_k3x3_s3x3_d1x1", kOneRow),
    Grouped("group_conv_k4x4_s2x2_d1x1", kTwoRows),
    Grouped("group_conv_k5x5_s1x1_d1x1", kTwoRows),
    Grouped("group_conv_k5x5_s2x2_d1x1", kTwoRows),
    Grouped("group_conv_k7x7_s1x1_d1x1", kTwoRows),
    Grouped("group_conv_k7x7_s2x2_d1x1", kTwoRows),
    Grouped("group_conv_k9x9_s1x1_d1x1", kTwoRows),

    {"depthwise_conv_k3x3_s1x1_d1x1_p1x1x1x1", source::kConv, "GROUPED PAD=1", kTwoTexelsTwoRows},
    {"depthwise_conv_k3x3_s2x2_d1x1_p0x1x0x1", source::kConv, "GROUPED PAD=0", kTwoTexelsTwoRows},
    {"depthwise_conv_k5x5_s1x1_d1x1_p2x2x2x2", source::kConv, "GROUPED PAD=2", kTwoTexelsTwoRows},
    {"depthwise_conv_k5x5_s2x2_d1x1_p1x2x1x2", source::kConv, "GROUPED PAD=1", kTwoTexelsTwoRows},
    {"depthwise_full_conv", source::kConvWeights, "FULL_WINDOW", {}},

    Plain("conv3d_k1x1x1_s2x2x2_d1x1x1", kTwoRows),
    Plain("conv3d_k3x3x3_s1x1x1_d1x1x1", kTwoRows),
    Plain("conv3d_k3x3x3_s1x1x1_d2x2x2", kOneRow),
    Plain("conv3d_k3x3x3_s2x2x2_d1x1x1", kTwoRows),

    {"nchw_to_oihw", source::kConvWeights, "TENSOR_TO_MATRIX", {}},
};

}  // namespace

// Ties the op codes to the rows above; like its tables, it is complete before any code runs.
constinit const OperatorFamily kConvFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
