// Shapes that are copied, broadcast or dictated by the node.
#include "nn/core/layers/shape.h"
#include "nn/core/layers/shape_rules.h"
#include "nn/core/layers/unnamed_params.h"

namespace zeltora::nn::shape_rule {
namespace {

KivoStatus Copy4(Node node) { return SetOutput4d(node, InputShape(node)); }
KivoStatus Copy5(Node node) { return SetOutput5d(node, InputShape(node)); }

KivoStatus Broadcast(Node node) {
  Shape out = {0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < node.input_count(); ++i) {
    const Shape in = InputShape(node, i);
    for (int32_t axis = 0; axis < kRank; ++axis) out[axis] = std::max(out[axis], in[axis]);
  }
  if (InputShape(node).n != out.n) return KivoStatus::kShapeMismatch;
  return SetOutput5d(node, out);
}

KivoStatus Axpy(Node node) {
  const Shape factors = InputShape(node, 0), x = InputShape(node, 1);
  return SetOutput4d(node, {factors.n, factors.c, std::max(factors.h, x.h), std::max(factors.w, x.w)});
}

template <class Params>
KivoStatus FixedDims(Node node) {
  const auto [n, c, h, w] = node.params<Params>().out_dims;
  return SetOutput4d(node, {n, c, h, w});
}

// The last input gives the batch, the first the channels.
template <class Params>
KivoStatus FixedPlane(Node node) {
  const Params& p = node.params<Params>();
  return SetOutput4d(node,
                     {InputShape(node, node.input_count() - 1).n, InputShape(node).c, p.out_h, p.out_w});
}

}  // namespace

const ShapeRule kUntouched = {[](Node) { return KivoStatus::kOk; }, AtLeast(0), AtLeast(0)};
const ShapeRule kCopy4 = {Copy4};
const ShapeRule kCopy4ToFirstOutput = {Copy4, Exactly(1), AtLeast(1)};
const ShapeRule kCopy5 = {Copy5};
const ShapeRule kCopy5OfTwoInputs = {Copy5, Exactly(2)};
const ShapeRule kCopy5OfThreeInputs = {Copy5, Exactly(3)};
const ShapeRule kEltwise = {Broadcast, AtLeast(2)};
const ShapeRule kAxpy = {Axpy, {2, 3}};
const ShapeRule kUnnamed30 = {FixedDims<Unnamed30LayerParams>};
const ShapeRule kUnnamed32 = {FixedDims<Unnamed32LayerParams>};
const ShapeRule kUnnamed84 = {FixedPlane<Unnamed84LayerParams>};
const ShapeRule kUnnamed103 = {FixedPlane<Unnamed103LayerParams>, Exactly(2)};

}  // namespace zeltora::nn::shape_rule
