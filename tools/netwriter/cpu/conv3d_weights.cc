/*
 * Chooses a weight layout for the CPU's 3D convolution and repacks the layer's weights into it.
 * PrepareConv3d takes the layout asked for or the one BestLayout picks, checks that groups and
 * window allow it, and stores what PackForConv3d makes of the plain weights. Blocks are packed
 * group by group, while the other layouts know no groups and first have each output's weights
 * spread over all input channels.
 */
#include "netwriter/cpu/conv3d_weights.h"

#include <algorithm>
#include <utility>

#include "netwriter/cpu/weight_blocks.h"
#include "nn/cpu/common/tensor_view.h"
#include "nn/cpu/common/weight_layouts.h"

namespace zeltora::nn::writer {
namespace {

constexpr LayoutCode kPlain = LayoutCode::kConv3dWeights;

// With fewer channels or outputs the transforms cost more than they save.
constexpr int kMinWinogradChannels = 16;
constexpr int kMinWinogradExtent = 4;

// Beyond so many input channels the transformed sums of bytes may wrap in 32 bits.
constexpr int kMaxWinogradByteChannels = 152;

// A packing meant for some other operator fails this test, and the layer then gets BestLayout's
// choice.
bool IsPacking(LayoutCode layout) {
  return layout == kPlain || layout == WeightLayoutCode::kConv3dBlocks ||
         layout == WeightLayoutCode::kConv3dWinograd || layout == WeightLayoutCode::kConv3dMatrix;
}

bool IsWinogradWindow(const Conv3dLayerParams& p) {
  return p.kernel_d == 3 && p.kernel_h == 3 && p.kernel_w == 3 && p.stride_d == 1 && p.stride_h == 1 &&
         p.stride_w == 1 && p.dilation_d == 1 && p.dilation_h == 1 && p.dilation_w == 1;
}

LayoutCode BestLayout(const CpuLayer& cpu) {
  const Conv3dLayerParams& p = cpu.node.params<Conv3dLayerParams>();
  const Dims in = cpu.node.input().dims, out = cpu.node.output().dims;
  // The plain layout is not among the results; it is used only where a layer asks for it.
  if (p.group == 1 && p.kernel_d == 1 && p.kernel_h == 1 && p.kernel_w == 1)
    return WeightLayoutCode::kConv3dMatrix;
  const bool pays = p.group == 1 && std::min(in.c, out.c) >= kMinWinogradChannels &&
                    std::min({out.d, out.h, out.w}) >= kMinWinogradExtent;
  const bool exact = !cpu.quantized() || in.c <= kMaxWinogradByteChannels;
  return IsWinogradWindow(p) && pays && exact ? WeightLayoutCode::kConv3dWinograd
                                              : WeightLayoutCode::kConv3dBlocks;
}

// [output][every input channel][taps], zeros outside each output's group.
Constant SpanAllInputs(const Constant& plain, int groups) {
  if (groups == 1) return plain;
  const size_t element = plain.format.type == DataTypeCode::kUint8 ? 1 : sizeof(float);
  const int outputs = plain.dims.n, group_inputs = plain.dims.c, per_group = outputs / groups;
  const size_t taps = ElementCount(plain.dims) / outputs / group_inputs, run = taps * element;
  Constant spread = plain;
  spread.dims.c = group_inputs * groups;
  // A quantized weight of zero is stored as its zero point, not as a byte of 0, which would stand
  // for -scale * zero_point.
  const auto filler = static_cast<std::byte>(element == 1 ? plain.format.quantization.zero_point : 0);
  spread.bytes.assign(ElementCount(spread.dims) * element, filler);
  for (int o = 0; o < outputs; ++o) {
    for (int c = 0; c < group_inputs; ++c) {
      const size_t from = (size_t(o) * group_inputs + c) * run;
      // Shifts each output's channels to where its group begins. With 4 outputs, 2 groups and 2
      // inputs for each group, output 3 is in group 1, so its channels 0 and 1 land at 2 and 3 of
      // 4.
      const size_t to = (size_t(o) * spread.dims.c + o / per_group * group_inputs + c) * run;
      std::copy_n(plain.bytes.begin() + from, run, spread.bytes.begin() + to);
    }
  }
  return spread;
}

}  // namespace

Constant PackForConv3d(const Constant& plain, LayoutCode layout, int groups) {
  Constant packed;
  if (layout == WeightLayoutCode::kConv3dBlocks) {
    // Depthwise weights are blocks of 4 channels, each of its own group.
    const bool depthwise = plain.dims.c == 1 && groups == plain.dims.n;
    // Starting anew at each group keeps a block from mixing outputs that read different inputs: 12
    // outputs in 2 groups are packed as 6 and 6. Depthwise weights go in one run instead, or each
    // block would hold a single channel.
    const int per_group = depthwise ? plain.dims.n : plain.dims.n / groups;
    WeightPacker packer(plain, layout);
    for (int first = 0; first < plain.dims.n; first += per_group) packer.AppendBlocks(first, per_group);
    packed = packer.packed();
  } else {
    const Constant spread = SpanAllInputs(plain, groups);
    if (layout == WeightLayoutCode::kConv3dWinograd) {
      packed = WinogradWeights(spread, layout, 3, spread.dims.c);
    } else if (layout == WeightLayoutCode::kConv3dMatrix) {
      WeightPacker packer(spread, layout);
      packer.AppendBlocks(0, spread.dims.n);
      packed = packer.packed();
    } else {
      packed = spread;
      packed.format.layout = layout;
    }
  }
  // The dims stay the logical ones, though spreading the groups has widened the channels and the
  // bytes may now hold more than the dims suggest.
  packed.dims = plain.dims;
  return packed;
}

void PrepareConv3d(CpuLayer& cpu) {
  if (cpu.op != OpCode::kCpuConv3d) return;
  Conv3dLayerParams& params = cpu.node.params<Conv3dLayerParams>();
  const LayoutCode layout =
      cpu.layer.packing && IsPacking(*cpu.layer.packing) ? *cpu.layer.packing : BestLayout(cpu);
  // Packing divides the outputs by the group count, so a count of 0 or a remainder has to be
  // refused first.
  Require(params.group >= 1 && cpu.layer.constants.at(0).dims.n % params.group == 0,
          "the groups of " + Describe(cpu.layer) + " do not divide its outputs");
  // Matters for a layout that was asked for, as BestLayout itself picks Winograd for no other
  // window.
  Require(layout != WeightLayoutCode::kConv3dWinograd || IsWinogradWindow(params),
          "Winograd weights serve only 3 x 3 x 3 windows of stride 1, not " + Describe(cpu.layer));
  // The Winograd path takes the zero point out of the input itself.
  if (cpu.quantized() && layout != WeightLayoutCode::kConv3dWinograd)
    FoldInputZeroPoint(cpu, params.has_bias);
  // Copied after the zero point has been folded in, so that whatever that step changed in the
  // layer's constants is kept. The folding itself still finds the weights in plain order.
  std::vector<Constant> constants = cpu.layer.constants;
  constants.at(0) = PackForConv3d(constants.at(0), layout, params.group);
  cpu.graph.SetConstants(cpu.layer, std::move(constants));
}

}  // namespace zeltora::nn::writer
