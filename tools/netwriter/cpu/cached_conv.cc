/*
 * Chooses a weight layout for a convolution that is to use the CPU's cached kernels, and repacks
 * its weights to match. PrepareCachedConv settles the layout first, since the choice of kernel
 * depends on it, and changes the layer only once a kernel is found.
 */
#include "netwriter/cpu/cached_conv.h"

#include <algorithm>
#include <utility>

#include "base/numeric.h"
#include "netwriter/cpu/weight_blocks.h"
#include "nn/cpu/common/weight_layouts.h"
#include "nn/cpu/conv3d/cached/kernel_choice.h"

namespace zeltora::nn::writer {
namespace {

// With fewer channels or pixels the transforms cost more than they save.
constexpr int kMinWinogradChannels = 16;
constexpr int kMinWinogradExtent = 6;

// The transformed kernel holds four times a sum of bytes in 32 bits.
constexpr int kMaxWinogradByteChannels = INT32_MAX / (4 * 9 * 255 * 255);

LayoutCode BestLayout(const CpuLayer& cpu) {
  const ConvLayerParams& conv = cpu.node.params<ConvLayerParams>();
  // The window is tested before the stride, and whatever is left counts as 3 x 3 with stride 1.
  // Other shapes are not sorted out here but by the kernel lookup in PrepareCachedConv.
  if (conv.kernel_w == 1) return WeightLayoutCode::kCached1x1;
  if (conv.stride_w == 2) return WeightLayoutCode::kCached3x3s2;
  const Dims in = cpu.node.input().dims, out = cpu.node.output().dims;
  const bool pays =
      std::min(in.c, out.c) >= kMinWinogradChannels && std::min(out.h, out.w) >= kMinWinogradExtent;
  // The limit comes to 917 input channels for bytes; floats have none.
  const bool exact = !cpu.quantized() || in.c <= kMaxWinogradByteChannels;
  return pays && exact ? WeightLayoutCode::kCachedWinograd : WeightLayoutCode::kCached3x3s1;
}

}  // namespace

Constant PackForCachedConv(const Constant& plain, LayoutCode layout) {
  if (layout == WeightLayoutCode::kCachedWinograd)
    return WinogradWeights(plain, layout, 2, RoundUp(plain.dims.c, 4));
  const bool pointwise = layout == WeightLayoutCode::kCached1x1;
  const int outputs = plain.dims.n, left_over = outputs % kBlockChannels;
  // Three left-over outputs still go into blocks for 3 x 3 windows, but not for 1 x 1. With blocks
  // of 4, 11 outputs are packed as 11 or as 8 and 3 plain ones.
  const int in_blocks = !pointwise && left_over == 3 ? outputs : outputs - left_over;
  WeightPacker packer(plain, layout);
  packer.AppendBlocks(0, in_blocks, pointwise ? packer.depth() % 2 : 0);
  packer.AppendPlain(in_blocks, outputs - in_blocks);
  return packer.packed();
}

void PrepareCachedConv(CpuLayer& cpu) {
  if (cpu.op != OpCode::kCpuConvCachedOpt) return;
  const auto& packing = cpu.layer.packing;
  // Relies on the four cached layouts having consecutive codes. A packing outside that range
  // counts as none given.
  const bool layout_given =
      packing && *packing >= WeightLayoutCode::kCached1x1 && *packing <= WeightLayoutCode::kCachedWinograd;
  const LayoutCode layout = layout_given && packing ? *packing : BestLayout(cpu);
  const std::optional<CachedKernel> kernel =
      HasSoundGeometry(cpu.node) ? ChooseCachedKernel(cpu.node, layout) : std::nullopt;
  if (!kernel) {
    Require(cpu.layer.op != cpu.op && !layout_given, "no cached kernel serves " + Describe(cpu.layer));
    return;
  }
  cpu.cache_bytes = kernel->cache_bytes;
  // A depthwise layer gets its cache but keeps its weights in plain order.
  if (IsDepthwiseConv(cpu.node)) return;
  std::vector<Constant> constants = cpu.layer.constants;
  constants.at(0) = PackForCachedConv(constants.at(0), layout);
  cpu.graph.SetConstants(cpu.layer, std::move(constants));
}

}  // namespace zeltora::nn::writer
