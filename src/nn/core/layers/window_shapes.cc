// Shapes of convolution and pooling. The rules leave the resolved pads in the node for the operators.
#include <span>

#include "nn/core/layers/shape.h"
#include "nn/core/layers/shape_rules.h"

namespace zeltora::nn {
namespace shape_rule {
namespace {

// A window sliding along one axis of the input. It refers to the words of the node that a rule may rewrite.
struct Window {
  int32_t axis;
  Field<int32_t>& kernel;
  Extent stride;
  Field<int32_t>& pad_before;
  Field<int32_t>& pad_after;
  Extent dilation = 1;

  Extent reach() const { return (Extent(kernel) - 1) * dilation + 1; }
  // How far the window can move inside the padded input.
  Extent Travel(Extent input) const { return input + pad_before + pad_after - reach(); }
  Extent PositionsRoundedDown(Extent input) const { return Travel(input) / stride + 1; }
  Extent PositionsRoundedUp(Extent input) const { return (Travel(input) + stride - 1) / stride + 1; }
};

using Windows = std::span<const Window>;

bool IsKnown(PadMode mode) { return mode <= PadMode::kExplicitAlias; }

// The padding that gives every stride of the input a window.
Extent SamePadding(const Window& window, Extent input) {
  const Extent last_stride = input % window.stride != 0 ? input % window.stride : window.stride;
  return std::max(window.reach() - last_stride, Extent(0));
}

void ResolvePads(PadMode mode, Windows windows, const Shape& in) {
  if (mode != PadMode::kSame && mode != PadMode::kValid) return;
  for (const Window& window : windows) {
    const int32_t total = mode == PadMode::kSame ? SamePadding(window, in[window.axis]).get() : 0;
    window.pad_before = total / 2;
    window.pad_after = total - total / 2;
  }
}

bool CoversDepth(Windows windows) { return windows.size() == 3; }

std::array<Window, 2> WindowsOf(ConvGeometry& p) {
  return {{{kAxisH, p.kernel_h, p.stride_h, p.pad_top, p.pad_bottom, p.dilation_h},
           {kAxisW, p.kernel_w, p.stride_w, p.pad_left, p.pad_right, p.dilation_w}}};
}

std::array<Window, 3> WindowsOf(Conv3dLayerParams& p) {
  return {{{kAxisD, p.kernel_d, p.stride_d, p.pad_front, p.pad_back, p.dilation_d},
           {kAxisH, p.kernel_h, p.stride_h, p.pad_top, p.pad_bottom, p.dilation_h},
           {kAxisW, p.kernel_w, p.stride_w, p.pad_left, p.pad_right, p.dilation_w}}};
}

std::array<Window, 2> WindowsOf(PoolingLayerParams& p) {
  return {{{kAxisH, p.kernel_h, p.stride_h, p.pad_top, p.pad_bottom},
           {kAxisW, p.kernel_w, p.stride_w, p.pad_left, p.pad_right}}};
}

std::array<Window, 3> WindowsOf(Pooling3dLayerParams& p) {
  return {{{kAxisD, p.kernel_d, p.stride_d, p.pad_front, p.pad_back},
           {kAxisH, p.kernel_h, p.stride_h, p.pad_top, p.pad_bottom},
           {kAxisW, p.kernel_w, p.stride_w, p.pad_left, p.pad_right}}};
}

Extent OutputExtent(const ConvLayerParams&, const Window& window, Extent input) {
  return window.PositionsRoundedDown(input);
}

Extent OutputExtent(const Conv3dLayerParams&, const Window& window, Extent input) {
  return window.PositionsRoundedDown(input);
}

Extent OutputExtent(const DeconvLayerParams& p, const Window& window, Extent input) {
  const Extent added = window.axis == kAxisH ? p.adjust_h + p.extra_h : p.adjust_w + p.extra_w;
  return (input - 1) * window.stride + window.reach() - window.pad_before - window.pad_after + added;
}

template <class Params>
KivoStatus Convolution(Node node) {
  Params& p = node.params<Params>();
  if (!IsKnown(p.pad_mode)) return KivoStatus::kBadArgument;
  const auto windows = WindowsOf(p);
  const Shape in = InputShape(node);
  ResolvePads(p.pad_mode, windows, in);
  Shape out = {in.n, p.out_channels};
  for (const Window& window : windows) out[window.axis] = OutputExtent(p, window, in[window.axis]);
  return SetOutputOfRank(node, CoversDepth(windows), out);
}

bool SizedByFlags(PoolingConvention convention) {
  return convention >= PoolingConvention::kByFlags && convention <= PoolingConvention::kByFlagsLast;
}

bool AnyPad(Windows windows) {
  return std::ranges::any_of(windows, [](const Window& w) { return w.pad_before != 0 || w.pad_after != 0; });
}

// Rounds up, but drops a last window that would start beyond the input.
Extent PositionsStartingInside(const Window& window, Extent input) {
  const Extent last = window.PositionsRoundedUp(input) - 1;
  return last * window.stride < input + window.pad_before ? last + 1 : last;
}

template <class Params>
KivoStatus Pooling(Node node) {
  Params& p = node.params<Params>();
  const bool ceil = p.convention == PoolingConvention::kCeil;
  const bool by_pad_mode = !ceil && !SizedByFlags(p.convention);
  if (by_pad_mode && !IsKnown(p.pad_mode)) return KivoStatus::kBadArgument;

  const auto windows = WindowsOf(p);
  const Shape in = InputShape(node);
  if (p.global != 0) {
    for (const Window& window : windows) window.kernel = in[window.axis].get();
  }
  if (by_pad_mode) ResolvePads(p.pad_mode, windows, in);

  const bool round_up = ceil || (!by_pad_mode && p.round_up != 0);
  const bool clipped = ceil && AnyPad(windows);
  Shape out = in;
  for (const Window& window : windows) {
    const Extent input = in[window.axis];
    out[window.axis] = clipped    ? PositionsStartingInside(window, input)
                       : round_up ? window.PositionsRoundedUp(input)
                                  : window.PositionsRoundedDown(input);
  }
  SetOutputOfRank(node, CoversDepth(windows), out);
  if (node.output_count() > 1) node.output(1).dims = node.output(0).dims;
  return KivoStatus::kOk;
}

KivoStatus Unpooling(Node node) {
  auto& p = node.params<UnpoolingLayerParams>();
  const Shape in = InputShape(node);
  if (p.out_h < 1 || p.out_w < 1) {
    p.out_h = (in.h * p.scale_h - p.trim_h).get();
    p.out_w = (in.w * p.scale_w - p.trim_w).get();
  }
  return SetOutput4d(node, {in.n, in.c, p.out_h, p.out_w});
}

}  // namespace

const ShapeRule kConv = {Convolution<ConvLayerParams>, {1, 3}};
const ShapeRule kDeconv = {Convolution<DeconvLayerParams>, {1, 2}};
const ShapeRule kConv3d = {Convolution<Conv3dLayerParams>};
const ShapeRule kPooling = {Pooling<PoolingLayerParams>, Exactly(1), AtLeast(1)};
const ShapeRule kPooling3d = {Pooling<Pooling3dLayerParams>, Exactly(1), AtLeast(1)};
const ShapeRule kUnpooling = {Unpooling, Exactly(2), AtLeast(1)};

}  // namespace shape_rule

PoolingPads mf_Kivo_PoolingLayer_GetPads(NetImage net, Ref<NodeRecord> node) {
  const Node pooling(net, node);
  const auto& p = pooling.params<PoolingLayerParams>();
  const PoolingPads::Sides stored = {p.pad_left, p.pad_right, p.pad_top, p.pad_bottom};
  const bool counts_padding = p.convention == PoolingConvention::kCeil ||
                              (p.convention != PoolingConvention::kByPadMode && p.exclude_padding == 0);
  if (!counts_padding) return {.border = stored, .counted = {}};

  const Shape in = InputShape(pooling), out = ShapeOf(pooling.output());
  PoolingPads::Sides border = stored;
  border.right = ((out.w - 1) * p.stride_w + p.kernel_w - in.w - p.pad_left).get();
  border.bottom = ((out.h - 1) * p.stride_h + p.kernel_h - in.h - p.pad_top).get();
  return {.border = border, .counted = stored};
}

}  // namespace zeltora::nn
