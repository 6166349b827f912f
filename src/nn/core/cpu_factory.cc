// Which CPU operator runs a node.
#include <algorithm>
#include <span>

#include "nn/core/cpu_backend.h"
#include "nn/core/layers/layers.h"
#include "nn/core/net_building.h"
#include "nn/core/registry.h"

namespace zeltora::nn {
namespace {

constexpr bool kWideOnly = true;

// One row of the tables below. They are searched from the top by layer type, so the first match
// decides.
struct Choice {
  LayerType type;
  OpCode op;
  bool wide_only = false;  // not for outputs of uint8 or uint16
};

// A row gives the general operator for its layer type; for kCpuConv, ChooseCpuOperator may still
// switch to the cached variant. Rows with kWideOnly are refused when the result is uint8 or
// uint16: a MatMul with a uint8 output finds no operator, while a Conv does.
constexpr Choice kImageOperators[] = {
    {LayerType::kOutput, OpCode::kCpuOutput},
    {LayerType::kInput, OpCode::kCpuInput},
    {LayerType::kConv, OpCode::kCpuConv},
    {LayerType::kPooling, OpCode::kCpuPooling},
    {LayerType::kRelu, OpCode::kCpuRelu},
    {LayerType::kInnerProduct, OpCode::kCpuInnerProduct},
    {LayerType::kSoftmax, OpCode::kCpuSoftmax},
    {LayerType::kPermute, OpCode::kCpuPermute},
    {LayerType::kFlatten, OpCode::kCpuFlatten},
    {LayerType::kConcat, OpCode::kCpuConcat},
    {LayerType::kReshape, OpCode::kCpuReshape},
    {LayerType::kSigmoid, OpCode::kCpuSigmoid},
    {LayerType::kDequantize, OpCode::kCpuDequantize, kWideOnly},
    {LayerType::kIdentity, OpCode::kCpuIdentity},
    {LayerType::kEltwise, OpCode::kCpuEltwise},
    {LayerType::kPrelu, OpCode::kCpuPrelu},
    {LayerType::kSlice, OpCode::kCpuSlice},
    {LayerType::kShuffleChannel, OpCode::kCpuShuffleChannel},
    {LayerType::kUpSample, OpCode::kCpuUpSample},
    {LayerType::kPriorBox, OpCode::kCpuPriorBox, kWideOnly},
    {LayerType::kDeconv, OpCode::kCpuDeconv},
    {LayerType::kResizeBilinear, OpCode::kCpuResizeBilinear},
    {LayerType::kScale, OpCode::kCpuScale, kWideOnly},
    {LayerType::kTranspose, OpCode::kCpuTranspose, kWideOnly},
    {LayerType::kDepthToSpace, OpCode::kCpuDepthToSpace, kWideOnly},
    {LayerType::kResizeNearestNeighbor, OpCode::kCpuResizeNearestNeighbor},
    {LayerType::kRelu6, OpCode::kCpuRelu6, kWideOnly},
    {LayerType::kInstanceNorm, OpCode::kCpuInstanceNorm},
    {LayerType::kReduction, OpCode::kCpuReduction},
    {LayerType::kNormalize, OpCode::kCpuNormalize, kWideOnly},
    {LayerType::kNv21ToRgb, OpCode::kCpuNv21ToRgb},
    {LayerType::kShuffleChannelConcat, OpCode::kCpuShuffleChannelConcat},
    {LayerType::kRgbToNv21, OpCode::kCpuRgbToNv21},
    {LayerType::kTanh, OpCode::kCpuTanh},
    {LayerType::kClamp, OpCode::kCpuClamp, kWideOnly},
    {LayerType::kUnpooling, OpCode::kCpuUnpooling, kWideOnly},
    {LayerType::kTile, OpCode::kCpuTile, kWideOnly},
    {LayerType::kAxpy, OpCode::kCpuAxpy},
    {LayerType::kDetectionOutput, OpCode::kCpuDetectionOutput, kWideOnly},
    {LayerType::kHardSwish, OpCode::kCpuHardSwish},
    {LayerType::kMaxSelectNorm, OpCode::kCpuMaxSelectNorm, kWideOnly},
    {LayerType::kEqualSelect, OpCode::kCpuEqualSelect, kWideOnly},
    {LayerType::kMaxSelect, OpCode::kCpuMaxSelect},
    {LayerType::kNormalizeNn, OpCode::kCpuNormalizeNn, kWideOnly},
    {LayerType::kPassThrough, OpCode::kCpuPassThrough},
    {LayerType::kFixPoint, OpCode::kCpuFixPoint},
    {LayerType::kUnfixPoint, OpCode::kCpuUnfixPoint},
    {LayerType::kCrop, OpCode::kCpuCrop},
    {LayerType::kYv12ToRgb, OpCode::kCpuYv12ToRgb},
    {LayerType::kCropYv12ToRgbResize, OpCode::kCpuCropYv12ToRgbResize},
    {LayerType::kCropResize, OpCode::kCpuCropResize},
    {LayerType::kRgbToYv12, OpCode::kCpuRgbToYv12},
    {LayerType::kI420ToRgb, OpCode::kCpuI420ToRgb},
    {LayerType::kRgbToI420, OpCode::kCpuRgbToI420},
    {LayerType::kYuv422pToRgb, OpCode::kCpuYuv422pToRgb},
    {LayerType::kRgbToYuv422p, OpCode::kCpuRgbToYuv422p},
    {LayerType::kYuyvToRgb, OpCode::kCpuYuyvToRgb},
    {LayerType::kRgbToYuyv, OpCode::kCpuRgbToYuyv},
    {LayerType::kCropI420ToRgbResize, OpCode::kCpuCropI420ToRgbResize},
    {LayerType::kCropRotateResize, OpCode::kCpuCropRotateResize},
    {LayerType::kCropYv12ToRgbRotateResize, OpCode::kCpuCropYv12ToRgbRotateResize},
    {LayerType::kCropNv21ToRgbResize, OpCode::kCpuCropNv21ToRgbResize},
    {LayerType::kCropNv21ToRgbRotateResize, OpCode::kCpuCropNv21ToRgbRotateResize},
    {LayerType::kCropYuv422pToRgbResize, OpCode::kCpuCropYuv422pToRgbResize},
    {LayerType::kCropYuv422pToRgbRotateResize, OpCode::kCpuCropYuv422pToRgbRotateResize},
    {LayerType::kCropYuyvToRgbResize, OpCode::kCpuCropYuyvToRgbResize},
    {LayerType::kCropYuyvToRgbRotateResize, OpCode::kCpuCropYuyvToRgbRotateResize},
    {LayerType::kCropRgbToGrayRotateResize, OpCode::kCpuCropRgbToGrayRotateResize},
    {LayerType::kCropYPlaneToGrayRotateResize, OpCode::kCpuCropYPlaneToGrayRotateResize},
    {LayerType::kCropYuyvToGrayRotateResize, OpCode::kCpuCropYuyvToGrayRotateResize},
    {LayerType::kCropI420ToRgbRotateResize, OpCode::kCpuCropI420ToRgbRotateResize},
    {LayerType::kMatMul, OpCode::kCpuMatMul, kWideOnly},
};

// For float32 and uint8.
constexpr Choice kVolumeOperators[] = {
    {LayerType::kOutput, OpCode::kCpuOutput},         {LayerType::kInput, OpCode::kCpuInput},
    {LayerType::kReshape, OpCode::kCpuReshape3d},     {LayerType::kEltwise, OpCode::kCpuEltwise3d},
    {LayerType::kTranspose, OpCode::kCpuTranspose3d}, {LayerType::kConv3d, OpCode::kCpuConv3d},
    {LayerType::kPooling3d, OpCode::kCpuPooling3d},
};

// The layout decides, not the size of the depth.
bool IsVolume(const TensorRecord& tensor) { return tensor.layout == LayoutCode::kNcdhw; }

// Sets the alignment of one axis and leaves the others at the defaults of Dims. It depends on type
// and layout alone: a float32 image gets 4 along c, a uint8 image 8 along w, and a float32 volume
// 4 along d.
Dims AlignmentFor(const TensorRecord& tensor) {
  const bool bytes = tensor.type == DataTypeCode::kUint8;
  if (IsVolume(tensor)) return {.d = bytes ? 8 : 4};
  if (bytes) return {.w = 8};
  return tensor.type == DataTypeCode::kUint16 ? Dims{.w = 4} : Dims{.c = 4};
}

// The tensors that decide about a node: its outputs, or an Output node's input.
std::span<Ref<TensorRecord>> ResultsOf(Node node, LayerType type) {
  return node.net().items(type == LayerType::kOutput ? node.record().inputs : node.record().outputs);
}

// Accepts square 3 x 3 kernels with a stride of 1 or 2 on both axes, if depthwise or in a single
// group, and 1 x 1 kernels with stride 1 in a single group. For example, 32 channels in and out
// with 3 x 3 and stride 2 pass with group 32 or 1, but not with group 4.
bool HasCachedShape(const ConvLayerParams& conv, int in_channels, int out_channels) {
  const auto is = [&](int kernel, int stride) {
    return conv.kernel_h == kernel && conv.kernel_w == kernel && conv.stride_h == stride &&
           conv.stride_w == stride;
  };
  if (conv.dilation_h != 1 || conv.dilation_w != 1) return false;
  // A single channel counts as depthwise, for which there is no 1 x 1 kernel.
  const bool depthwise = conv.group == in_channels && conv.group == out_channels;
  if (is(3, 1) || is(3, 2)) return depthwise || conv.group == 1;
  // One channel in and one out with group 1 is depthwise and fails here; one in and eight out is
  // not, and passes.
  return is(1, 1) && conv.group == 1 && !depthwise;
}

// Tells whether a convolution can run on kCpuConvCachedOpt. A false answer is no error, as the
// node then stays with kCpuConv.
bool SuitsCachedConv(Node node) {
  // The counts come first, since the tests below read the one input and the one output.
  if (node.input_count() != 1 || node.output_count() != 1) return false;
  // The parameters are read as those of a convolution with no check here, so the caller must
  // already know the layer type.
  const ConvLayerParams& conv = node.params<ConvLayerParams>();
  if (!HasCachedShape(conv, node.input().dims.c, node.output().dims.c)) return false;
  if (conv.block_split != 1 || conv.pad_type != ConvPadType::kConstant) return false;
  if (node.output().type == DataTypeCode::kUint16) return false;
  // The answer for uint8 is final here: neither the pad value nor the activation is looked at.
  if (node.output().type == DataTypeCode::kUint8) return conv.per_channel == 0;
  // The comparison relies on the order of FusedActivation. A value added before kPrelu would be
  // let through.
  return conv.pad_value.as_float() == 0 && conv.activation <= FusedActivation::kPrelu;
}

}  // namespace

// Writes the alignment into the tensors that ResultsOf names. For an Output node these are its
// inputs, which the node that produces them may have aligned already; the value is the same as
// long as type and layout are.
void AlignCpuTensors(Node node) {
  const LayerTypeRecord* const layer = LayerOf(node);
  // Results of these two layer types keep the alignment they have.
  if (!layer || layer->op_type == LayerType::kPassThrough || layer->op_type == LayerType::kFixPoint) return;
  for (const Ref<TensorRecord> result : ResultsOf(node, layer->op_type)) {
    TensorRecord& tensor = node.net().at(result);
    tensor.align = AlignmentFor(tensor);
  }
}

// Maps a node to an operator by layer type, result type and layout. An empty result means that no
// CPU operator suits the node.
std::optional<OpCode> ChooseCpuOperator(Node node) {
  const LayerTypeRecord* const layer = LayerOf(node);
  // Calling back() on an empty span is undefined, so a node without results has to leave here.
  if (!layer || ResultsOf(node, layer->op_type).empty()) return std::nullopt;
  // With several outputs, the last one alone stands for the result.
  const TensorRecord& result = node.net().at(ResultsOf(node, layer->op_type).back());
  // The first input counts too: a reshape from kNcdhw to kNchw has an image as its result but
  // still needs kCpuReshape3d. Input nodes may have no input, hence the count test.
  const bool volume = IsVolume(result) || (node.input_count() > 0 && IsVolume(node.input()));
  const bool narrow = result.type == DataTypeCode::kUint8 || result.type == DataTypeCode::kUint16;
  if (volume && result.type != DataTypeCode::kFloat32 && result.type != DataTypeCode::kUint8)
    return std::nullopt;

  // The tables are arrays of different lengths, so one side is made a span explicitly and the
  // other converts to it.
  const std::span<const Choice> choices =
      volume ? std::span<const Choice>(kVolumeOperators) : kImageOperators;
  const auto choice = std::find_if(choices.begin(), choices.end(),
                                   [layer](const Choice& c) { return c.type == layer->op_type; });
  // No volume row is marked kWideOnly, so the second test affects images only. A uint8 kTranspose
  // is refused as an image but gets kCpuTranspose3d as a volume.
  if (choice == choices.end() || (narrow && choice->wide_only)) return std::nullopt;
  // SuitsCachedConv is reached only for kCpuConv, which keeps its reading of the parameters valid.
  return choice->op == OpCode::kCpuConv && SuitsCachedConv(node) ? OpCode::kCpuConvCachedOpt : choice->op;
}

// The choice comes first, so that no OpEnv is made only to be replaced.
KivoStatus mf_Kivo_CpuGraphMgr_GenerateOpEnv(const GraphManager&, NetImage net, Ref<NodeRecord> node_ref) {
  const Node node(net, node_ref);
  // Refusing a node that already has an OpEnv keeps the existing one from being overwritten and
  // lost.
  if (!node_ref || node.record().op_env) return KivoStatus::kBadArgument;
  AlignCpuTensors(node);
  if (const std::optional<OpCode> op = ChooseCpuOperator(node)) node.record().op_env = CreateOpEnv(net, *op);
  // A node that no operator suits and an OpEnv that could not be made both leave op_env null, and
  // both are reported as kNoMemory.
  return node.record().op_env ? KivoStatus::kOk : KivoStatus::kNoMemory;
}

}  // namespace zeltora::nn
