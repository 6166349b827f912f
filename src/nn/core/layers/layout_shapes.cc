// Shapes of the layers that join, cut, reorder, repeat or pad tensors.
#include "nn/core/layers/shape.h"
#include "nn/core/layers/shape_rules.h"

namespace zeltora::nn {

// A permutation has one 0; four axes are followed by another.
int32_t mf_Kivo_TransposeLayer_GetKind(NetImage net, Ref<NodeRecord> node) {
  if (!node) return -1;
  const auto& order = Node(net, node).params<TransposeLayerParams>().order;
  const auto zeroes = std::count(order.begin(), order.end(), 0);
  return zeroes == 2 ? 4 : zeroes == 1 ? 5 : -1;
}

namespace shape_rule {
namespace {

KivoStatus Concat(Node node) {
  const auto& p = node.params<ConcatLayerParams>();
  const bool one_input = node.input_count() == 1;
  const bool with_constant = one_input || p.append_constant == 1;
  if (!IsAxis(p.axis) || (with_constant && node.constant_count() == 0)) return KivoStatus::kBadArgument;
  const bool logical = !one_input && InputShape(node).five_dimensional();
  const int32_t axis = logical ? kAxisOfLogicalAxis[p.axis] : p.axis.get();
  Shape out = JoinedInputs(node, axis);
  if (with_constant) out[axis] = out[axis] + ShapeOf(node.constant())[axis];
  return SetOutput5d(node, out);
}

KivoStatus ShuffleChannelConcat(Node node) {
  const int32_t axis = node.params<ConcatLayerParams>().axis;
  if (axis < kAxisN || axis > kAxisW) return KivoStatus::kBadArgument;
  return SetOutput4d(node, JoinedInputs(node, axis));
}

// Equal slices drop the remainder.
void SetSliceSizes(SliceLayerParams& p, Extent extent) {
  const int32_t count = p.slice_count;
  if (p.points[0] == 0 && p.points[1] == 0) {
    std::fill_n(p.sizes.begin(), count, (extent / count).get());
    return;
  }
  Extent start = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Extent end = i + 1 < count ? Extent(p.points[i]) : extent;
    p.sizes[i] = (end - start).get();
    start = end;
  }
}

KivoStatus Slice(Node node) {
  auto& p = node.params<SliceLayerParams>();
  const Shape in = InputShape(node);
  const std::optional<AxisSplit> split = SplitAround(in, p.axis);
  if (!split) return KivoStatus::kUnsupported;
  if (p.slice_count > kMaxSlices || int64_t{p.slice_count} < node.output_count())
    return KivoStatus::kBadArgument;

  SetSliceSizes(p, in[p.axis]);
  p.outer = split->outer.get();
  p.inner = split->inner.get();
  Shape out = in;
  for (uint32_t i = 0; i < node.output_count(); ++i) {
    out[p.axis] = p.sizes[i];
    SetOutputOfRank(node, in.five_dimensional(), out, i);
  }
  return KivoStatus::kOk;
}

Extent SlicedExtent(const StridedSliceLayerParams& p, int32_t named_axis, Extent extent) {
  const auto position = [extent](Extent value) { return value < 0 ? value + extent + 1 : value; };
  const Extent begin = position(p.begin[named_axis]);
  const Extent end = std::min(position(p.end[named_axis]), extent);
  return (end - begin + p.stride[named_axis] - 1) / p.stride[named_axis];
}

KivoStatus StridedSlice(Node node) {
  const auto& p = node.params<StridedSliceLayerParams>();
  const Shape in = InputShape(node);
  const size_t rank = in.d < 1 ? 0 : in.five_dimensional() ? 5 : 4;
  Shape out = in;
  for (const int32_t named_axis : std::span(p.axes).first(rank)) {
    if (named_axis < 0) continue;
    if (!IsAxis(named_axis)) return KivoStatus::kBadArgument;
    const int32_t axis = in.five_dimensional() ? kAxisOfLogicalAxis[named_axis] : named_axis;
    out[axis] = SlicedExtent(p, named_axis, in[axis]);
  }
  return SetOutput5d(node, out);
}

KivoStatus Flatten(Node node) {
  const Shape in = InputShape(node);
  return SetOutput4d(node, {in.n, in.c * in.h * in.w, 1, 1});
}

KivoStatus Reshape(Node node) {
  using Params = ReshapeLayerParams;
  const Params& p = node.params<Params>();
  const Shape in = InputShape(node);
  const Shape target = {p.target[kAxisN], p.target[kAxisC], p.target[kAxisH], p.target[kAxisW], p.target_d};

  Shape out;
  Extent total = 1, known = 1;
  for (int32_t axis = 0; axis < kRank; ++axis) {
    out[axis] = target[axis] == Params::kKeep ? in[axis] : target[axis];
    total = total * in[axis];
    if (target[axis] != Params::kInfer) known = known * out[axis];
  }
  for (int32_t axis = 0; axis < kRank; ++axis) {
    if (target[axis] == Params::kInfer) out[axis] = total / known;
  }

  if (target.d == Params::kKeep) return SetOutput4d(node, out);
  if (p.layout == LayoutCode::kNcdhw || p.layout == LayoutCode::kNdhwc) return SetOutput5d(node, out);
  return SetOutput4d(node, {out.n, out.c * out.d, out.h, out.w});
}

Shape Reordered(const Shape& in, std::span<const Field<int32_t>> order) {
  return {in[order[kAxisN]], in[order[kAxisC]], in[order[kAxisH]], in[order[kAxisW]]};
}

Fields<int32_t, 4> DenseStrides(const Shape& s) {
  return {(s.c * s.h * s.w).get(), (s.h * s.w).get(), s.w.get(), 1};
}

KivoStatus Permute(Node node) {
  auto& p = node.params<PermuteLayerParams>();
  if (!std::ranges::all_of(p.order, IsAxis)) return KivoStatus::kBadArgument;
  const Shape in = InputShape(node), out = Reordered(in, p.order);
  p.in_strides = DenseStrides(in);
  p.out_strides = DenseStrides(out);
  p.element_count = (out.n * p.out_strides[kAxisN]).get();
  return SetOutput4d(node, out);
}

KivoStatus Transpose(Node node) {
  const auto& order = node.params<TransposeLayerParams>().order;
  const int32_t kind = mf_Kivo_TransposeLayer_GetKind(node.net(), node.ref());
  if (kind < 0 || !std::ranges::all_of(order, IsAxis)) return KivoStatus::kBadArgument;
  const Shape in = InputShape(node);
  if (kind == 4) return SetOutput4d(node, Reordered(in, order));
  Shape out;
  for (int32_t i = 0; i < kRank; ++i) out[kAxisOfLogicalAxis[i]] = in[kAxisOfLogicalAxis[order[i]]];
  return SetOutput5d(node, out);
}

KivoStatus Tile(Node node) {
  const auto& p = node.params<TileLayerParams>();
  if (std::ranges::all_of(p.repeats, [](int32_t repeat) { return repeat == 0; })) {
    const auto [n, c, h, w] = p.fixed;
    return SetOutput5d(node, {n, c, h, w, p.fixed_d != 0 ? p.fixed_d.get() : 1});
  }
  const Shape in = InputShape(node);
  const auto [n, c, h, w] = p.repeats;
  return SetOutputOfRank(node, p.repeat_d != 0, {in.n * n, in.c * c, in.h * h, in.w * w, in.d * p.repeat_d});
}

Extent Padded(Extent extent, const AxisPads& pads) { return extent + pads.before + pads.after; }

template <class Params>
Shape PaddedInput(Node node) {
  const Params& p = node.params<Params>();
  const Shape in = InputShape(node);
  return {Padded(in.n, p.n), Padded(in.c, p.c), Padded(in.h, p.h), Padded(in.w, p.w), in.d};
}

KivoStatus Padding(Node node) { return SetOutput4d(node, PaddedInput<PaddingLayerParams>(node)); }

KivoStatus Padding3d(Node node) {
  Shape out = PaddedInput<Padding3dLayerParams>(node);
  out.d = Padded(out.d, node.params<Padding3dLayerParams>().d);
  return SetOutput5d(node, out);
}

// Every block * block entries along `axis` become a block of pixels.
KivoStatus SpreadIntoBlocks(Node node, int32_t axis, Extent block) {
  Shape shape = InputShape(node);
  if (shape[axis] % (block * block) != 0) return KivoStatus::kBadArgument;
  shape[axis] = shape[axis] / (block * block);
  return SetOutput4d(node, {shape.n, shape.c, shape.h * block, shape.w * block});
}

KivoStatus GatherFromBlocks(Node node, int32_t axis, Extent block) {
  Shape shape = InputShape(node);
  if (shape.h % block != 0 || shape.w % block != 0) return KivoStatus::kBadArgument;
  shape[axis] = shape[axis] * block * block;
  return SetOutput4d(node, {shape.n, shape.c, shape.h / block, shape.w / block});
}

// The output has its N even when the block does not fit.
template <KivoStatus (*kMoveBlocks)(Node, int32_t, Extent), DepthToSpaceMode kLastMode>
KivoStatus BetweenDepthAndSpace(Node node) {
  const auto& p = node.params<DepthToSpaceLayerParams>();
  if (p.declared_mode > kLastMode) return KivoStatus::kBadArgument;
  node.output().dims.n = node.input().dims.n;
  return kMoveBlocks(node, kAxisC, p.block);
}

template <KivoStatus (*kMoveBlocks)(Node, int32_t, Extent)>
KivoStatus BetweenBatchAndSpace(Node node) {
  return kMoveBlocks(node, kAxisN, node.params<BatchToSpaceLayerParams>().block);
}

KivoStatus ConstExpand(Node node) {
  const auto& p = node.params<ConstExpandLayerParams>();
  if (p.axis != kAxisC) return KivoStatus::kUnsupported;
  Shape out = InputShape(node);
  out.c = out.c + p.added_channels;
  return SetOutput5d(node, out);
}

KivoStatus Gather(Node node) {
  const auto& p = node.params<GatherLayerParams>();
  Shape out = InputShape(node, 0);
  const Shape indices = InputShape(node, 1);
  if (out.five_dimensional() || indices.five_dimensional() || !IsAxis(p.axis))
    return KivoStatus::kBadArgument;
  out[p.axis] = indices[p.axis];
  return SetOutput5d(node, p.layout == LayoutCode::kNhwc ? Shape{out.n, out.w, out.c, out.h} : out);
}

}  // namespace

const ShapeRule kConcat = {Concat, AtLeast(1)};
const ShapeRule kShuffleChannelConcat = {ShuffleChannelConcat, AtLeast(1)};
const ShapeRule kSlice = {Slice, Exactly(1), AtLeast(1)};
const ShapeRule kStridedSlice = {StridedSlice};
const ShapeRule kFlatten = {Flatten};
const ShapeRule kReshape = {Reshape};
const ShapeRule kPermute = {Permute};
const ShapeRule kTranspose = {Transpose};
const ShapeRule kTile = {Tile};
const ShapeRule kPadding = {Padding};
const ShapeRule kPadding3d = {Padding3d};
const ShapeRule kDepthToSpace = {BetweenDepthAndSpace<SpreadIntoBlocks, DepthToSpaceMode::kCrd>};
const ShapeRule kSpaceToDepth = {BetweenDepthAndSpace<GatherFromBlocks, DepthToSpaceMode::kDcr>};
const ShapeRule kBatchToSpace = {BetweenBatchAndSpace<SpreadIntoBlocks>};
const ShapeRule kSpaceToBatch = {BetweenBatchAndSpace<GatherFromBlocks>};
const ShapeRule kConstExpand = {ConstExpand, AtLeast(1)};
const ShapeRule kGather = {Gather, Exactly(2)};

}  // namespace shape_rule
}  // namespace zeltora::nn
