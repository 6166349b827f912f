// Shapes of reductions, matrix products and detection layers.
#include "nn/core/layers/shape.h"
#include "nn/core/layers/shape_rules.h"

namespace zeltora::nn::shape_rule {
namespace {

KivoStatus Softmax(Node node) {
  auto& p = node.params<SoftmaxLayerParams>();
  const Shape in = InputShape(node);
  const std::optional<AxisSplit> split = SplitAround(in, p.axis);
  if (!split) return KivoStatus::kUnsupported;
  p.inner = split->inner.get();
  p.outer = split->outer.get();
  return SetOutputOfRank(node, in.five_dimensional(), in);
}

// Reduces the channels alone, or the height, the width or both.
KivoStatus Reduction(Node node) {
  const auto& p = node.params<ReductionLayerParams>();
  const Shape in = InputShape(node);
  using Flags = std::array<uint32_t, 3>;
  const auto [h, w, d] = in.five_dimensional() ? Flags{p.reduce_w, p.reduce_d, p.reduce_h}
                                               : Flags{p.reduce_h, p.reduce_w, p.reduce_d};
  const uint32_t c = p.reduce_c;
  if (p.reduce_n != 0 || d != 0 || std::max({c, h, w}) != 1 || c == (h | w)) return KivoStatus::kBadArgument;
  return SetOutput5d(node, {in.n, c ? 1 : in.c, h ? 1 : in.h, w ? 1 : in.w, in.d});
}

KivoStatus Arg(Node node) {
  const Shape in = InputShape(node);
  switch (node.params<ArgLayerParams>().axes) {
    case ArgAxes::kChannels:
      return SetOutput5d(node, {in.n, 1, in.h, in.w, in.d});
    case ArgAxes::kWidth:
      return SetOutput5d(node, {in.n, in.c, in.h, 1, in.d});
    case ArgAxes::kVolume:
      return SetOutput5d(node, {in.n, in.c, 1, 3, 1});
  }
  return KivoStatus::kBadArgument;
}

KivoStatus TopK(Node node) {
  const auto& p = node.params<TopKLayerParams>();
  if (!IsAxis(p.axis)) return KivoStatus::kBadArgument;
  Shape out = InputShape(node);
  out[p.axis] = p.k;
  SetOutput5d(node, out, 0);
  return SetOutput5d(node, out, 1);
}

KivoStatus InnerProduct(Node node) {
  const auto& p = node.params<InnerProductLayerParams>();
  const Shape in = InputShape(node);
  if (in.w == p.row_inputs) return SetOutput4d(node, {in.n, in.c, in.h, p.row_outputs});
  return SetOutput4d(node, {in.n, p.out_c, p.out_h, p.out_w});
}

KivoStatus MatMul(Node node) {
  const auto& p = node.params<MatMulLayerParams>();
  const Shape x = InputShape(node), y = InputShape(node, node.input_count() - 1);
  switch (p.order) {
    case MatMulOrder::kInputByInput:
      if (x.n != y.n || x.c != y.c || x.w != y.h) break;
      return SetOutput4d(node, {x.n, x.c, x.h, y.w});
    case MatMulOrder::kConstantByInput:
      return SetOutput4d(node, {x.n, x.c, p.out_extent, x.w});
    case MatMulOrder::kInputByConstant:
      // One matrix, or one vector laid along the channels.
      if (x.c != 1 && (x.h != 1 || x.w != 1)) break;
      return SetOutput4d(node, {x.n, 1, x.h, p.out_extent});
  }
  return KivoStatus::kBadArgument;
}

KivoStatus Lstm(Node node) {
  const Shape in = InputShape(node);
  return SetOutput4d(node, {in.n, in.c, in.h, node.params<LstmLayerParams>().hidden_size});
}

KivoStatus CostVolume(Node node) {
  const Shape in = InputShape(node);
  return SetOutput4d(node, {in.n, node.params<CostVolumeLayerParams>().shift_count, in.h, in.w});
}

KivoStatus BilateralSliceApply(Node node) {
  const auto& p = node.params<BilateralSliceApplyLayerParams>();
  const Shape image = InputShape(node, 2);
  const Extent per_channel = image.c + (p.has_offset != 0 ? 1 : 0);
  return SetOutput4d(node, {p.out_n, p.coefficient_count / per_channel, image.h, image.w});
}

// One plane of boxes and one of variances. Without any box, only the output's W is left unwritten.
KivoStatus PriorBox(Node node) {
  const Shape cells = InputShape(node);
  const Extent boxes = cells.h * cells.w * node.params<PriorBoxLayerParams>().boxes_per_cell;
  SetOutput4d(node, {1, 2, boxes * 4, boxes < 1 ? node.output().dims.w.get() : 1});
  return boxes < 1 ? KivoStatus::kBadArgument : KivoStatus::kOk;
}

KivoStatus DetectionOutput(Node node) {
  using Params = DetectionOutputLayerParams;
  return SetOutput4d(node, {1, 1, node.params<Params>().keep_top_k, Params::kRowWidth});
}

}  // namespace

const ShapeRule kSoftmax = {Softmax};
const ShapeRule kReduction = {Reduction};
const ShapeRule kArg = {Arg};
const ShapeRule kTopK = {TopK, Exactly(1), Exactly(2)};
const ShapeRule kInnerProduct = {InnerProduct};
const ShapeRule kMatMul = {MatMul, {1, 2}};
const ShapeRule kLstm = {Lstm};
const ShapeRule kCostVolume = {CostVolume, Exactly(2)};
const ShapeRule kBilateralSliceApply = {BilateralSliceApply, Exactly(3), AtLeast(1)};
const ShapeRule kPriorBox = {PriorBox, Exactly(2)};
const ShapeRule kDetectionOutput = {DetectionOutput, Exactly(3)};

}  // namespace zeltora::nn::shape_rule
