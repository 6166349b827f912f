// MatMul: plane c of A (H_A x W_A) times plane c of B (W_A x W_B), for every channel and batch item. B is
// transposed into the scratch first, so that each sum runs along a row of A and a row of the transpose.
// A batch of vectors (A of 1 x 1 planes, laid along the channels) against a constant B is one matrix
// product of all items at once.
#include <algorithm>
#include <array>
#include <optional>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/tensor/math/checks.h"
#include "nn/cpu/tensor/math/dot_block.h"
#include "nn/cpu/tensor/math/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "c3a90f5e7d2b4816a4e0b9d35f17c628";
constexpr char kPath[] = "mf_Kivo_MatMul_OpEnv_Neon_FL";

// One factor of the product. OperandOf hands back an empty one when the tensor has the wrong type
// or layout, and the data tests in Serves and CheckedVectors then reject it.
struct Operand {
  TensorView<const float> view;
  bool constant = false;

  // A constant of one item serves every item.
  int ItemFor(int n) const { return constant && view.dims.n == 1 ? 0 : n; }
  // True with an item for each of the batch, or with a single constant item that ItemFor repeats.
  // For a batch of 3, a constant of one item serves, but an input of one item does not.
  bool Serves(int items) const {
    return view.data && (view.dims.n >= items || (constant && view.dims.n == 1));
  }
};

struct Operands {
  Operand a, b;
};

// Where an operand comes from: an input, or the node's constant 0.
struct Source {
  bool constant;
  uint32_t index;
};

// The left factor comes first, whichever of the two is the constant. With kInputByInput and a
// single input, both sources name input 0, so the tensor is multiplied by itself. The scratch
// planner and the operator both ask here, which keeps their idea of A and B the same.
std::optional<std::array<Source, 2>> SourcesOf(Node node) {
  constexpr Source kInput0 = {false, 0}, kConstant = {true, 0};
  switch (node.params<MatMulLayerParams>().order) {
    case MatMulOrder::kInputByInput:
      return std::array{kInput0, Source{false, node.input_count() > 1 ? 1u : 0u}};
    case MatMulOrder::kConstantByInput:
      return std::array{kConstant, kInput0};
    case MatMulOrder::kInputByConstant:
      return std::array{kInput0, kConstant};
  }
  return std::nullopt;
}

// Dimensions alone, without the type and layout tests of OperandOf, since the scratch is sized
// from them. A missing constant counts as empty instead of being read.
Dims DimsOf(Node node, Source source) {
  if (!source.constant) return node.input(source.index).dims;
  return node.constant_count() > 0 ? Dims(node.constant(0).dims) : Dims{0, 0, 0, 0};
}

Operand OperandOf(Node node, Source source) {
  if (source.constant) {
    if (node.constant_count() == 0 || node.constant(0).type != DataTypeCode::kFloat32) return {};
    return {DenseViewOf<float>(node, 0), true};
  }
  const TensorRecord& tensor = node.input(source.index);
  if (!HoldsPlanes(tensor, DataTypeCode::kFloat32) || tensor.layout != LayoutCode::kNchw) return {};
  return {ViewOf<const float>(tensor)};
}

// Plane c of the transpose holds W rows of H values, at this distance from each other.
ptrdiff_t TransposedPlane(const Dims& b) { return AlignUp(ptrdiff_t{b.h} * b.w, 4); }

// Plane c of B's item n into plane c of `to`, for the first `channels`.
void Transpose(const TensorView<const float>& b, int n, int channels, float* to) {
  for (int c = 0; c < channels; ++c) {
    const float* const from = b.channel(n, c);
    float* const plane = to + c * TransposedPlane(b.dims);
    for (int k = 0; k < b.dims.h; ++k) {
      const float* const row = from + k * b.pitch.row;
      // Column j of B becomes row j of the plane. With B of 2 x 3, the value at k = 1, j = 2 lands
      // at 2 * 2 + 1 = 5, the last of six.
      for (int j = 0; j < b.dims.w; ++j) plane[ptrdiff_t{j} * b.dims.h + k] = row[j];
    }
  }
}

// The length of a vector is A's channel count, so that is what must equal B's height. A of 5 items
// and 8 channels needs B of 8 x W and an output of at least 5 items, W wide.
bool CheckedVectors(const Operands& in, const TensorView<float>& out) {
  const Dims a = in.a.view.dims, b = in.b.view.dims;
  return in.a.view.data && in.b.view.data && out.data && b.n >= 1 && b.c >= 1 && b.h == a.c &&
         out.dims.n >= a.n && out.dims.w == b.w && out.dims.h >= 1 && out.dims.c >= 1;
}

// y[n][j] = the sum over k of a[n][k] * B[k][j].
KivoStatus Vectors(Node node, const Operands& in, const TensorView<float>& out) {
  if (!CheckedVectors(in, out)) return kBadArgument;
  const Dims a = in.a.view.dims, b = in.b.view.dims;
  float* const dense = ScratchOf<float>(node);
  // The values of one vector lie a whole plane apart in A. They are gathered into consecutive
  // floats, item after item, because the dot products read each vector as a run.
  for (int n = 0; n < a.n; ++n) {
    for (int c = 0; c < a.c; ++c) dense[ptrdiff_t{n} * a.c + c] = *in.a.view.channel(n, c);
  }
  // The transpose starts behind the gathered vectors, at the same rounded offset that
  // MatMulScratchBytes reserves. Change both together, or the transpose runs past the scratch.
  float* const transposed = dense + AlignUp(ptrdiff_t{a.n} * a.c, 4);
  // Only plane 0 of the constant's first item takes part on this path.
  Transpose(in.b.view, 0, 1, transposed);
  DotProducts<Rounding::kFused>(
      a.n, [&](int n) { return dense + ptrdiff_t{n} * a.c; }, b.w,
      [&](int j) { return transposed + ptrdiff_t{j} * b.h; }, a.c,
      [&](int n, int j, float sum) { out.channel(n, 0)[j] = sum; });
  const auto activation = node.params<MatMulLayerParams>().activation;
  for (int n = 0; n < out.dims.n; ++n) {
    if (Failed(ApplyFusedActivation(node, activation, out.item(n))))
      return Fail(kPath, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in MatMul(H1W1).", kBadArgument);
  }
  return kOk;
}

// A and B may have more channels than the output, as the output's count drives the loops. The
// inner sizes must agree: A of 2 x 3 needs B of 3 x W and gives 2 x W.
bool CheckedMatrices(const Operands& in, const TensorView<float>& out, int items) {
  const Dims a = in.a.view.dims, b = in.b.view.dims, y = out.dims;
  return in.a.Serves(items) && in.b.Serves(items) && out.data && y.n >= items && b.h == a.w && y.w == b.w &&
         y.h == a.h && a.c >= y.c && b.c >= y.c;
}

KivoStatus Matrices(Node node, const Operands& in, const TensorView<float>& out) {
  const int items = node.input().dims.n;
  // An empty batch succeeds before the operands are looked at.
  if (items < 1) return kOk;
  if (!CheckedMatrices(in, out, items)) return kBadArgument;
  const Dims a = in.a.view.dims, b = in.b.view.dims;
  const auto activation = node.params<MatMulLayerParams>().activation;
  float* const transposed = ScratchOf<float>(node);
  for (int n = 0; n < items; ++n) {
    // The transpose is kept between items when B is a single constant: ItemFor stays 0, so only n
    // = 0 does the work. A B with its own items gives 0, 1, 2 and is transposed anew each time,
    // over the previous one.
    if (n == 0 || in.b.ItemFor(n) != 0) Transpose(in.b.view, in.b.ItemFor(n), out.dims.c, transposed);
    for (int c = 0; c < out.dims.c; ++c) {
      const float* const left = in.a.view.channel(in.a.ItemFor(n), c);
      const ptrdiff_t left_pitch = in.a.view.pitch.row, product_pitch = out.pitch.row;
      const float* const right = transposed + c * TransposedPlane(b);
      float* const product = out.channel(n, c);
      DotProducts<Rounding::kFused>(
          a.h, [&](int i) { return left + i * left_pitch; }, b.w,
          [&](int j) { return right + ptrdiff_t{j} * b.h; }, a.w,
          [&](int i, int j, float sum) { product[i * product_pitch + j] = sum; });
    }
    // The activation works on the finished output item, so it has to follow the last channel.
    if (Failed(ApplyFusedActivation(node, activation, out.item(n))))
      return Fail(kPath, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in MatMul.", kBadArgument);
  }
  return kOk;
}

KivoStatus mf_Kivo_MatMul_OpEnv_Neon_FL(Node node) {
  if (node.input().type != DataTypeCode::kFloat32 || node.input().layout != LayoutCode::kNchw)
    return Fail({}, "[ERROR] Wrong input data type or layout in mf_Kivo_MatMul", kBadArgument);
  const auto sources = SourcesOf(node);
  if (!sources)
    return Fail({}, "[ERROR] Unsupported matmul_input_order in MatMulOp_compute_dims", kUnsupported);
  const Operands operands = {OperandOf(node, (*sources)[0]), OperandOf(node, (*sources)[1])};
  const TensorRecord& output = node.output();
  if (!HoldsPlanes(output, DataTypeCode::kFloat32)) return kBadArgument;
  const auto out = ViewOf<float>(output);
  // The choice is made from A's planes and the order only. Two inputs of 1 x 1 planes still go
  // through Matrices, because B may then differ from item to item.
  const bool vectors = node.params<MatMulLayerParams>().order == MatMulOrder::kInputByConstant &&
                       operands.a.view.dims.h == 1 && operands.a.view.dims.w == 1;
  return vectors ? Vectors(node, operands, out) : Matrices(node, operands, out);
}

}  // namespace

// Room for the larger need of the two paths, whichever one the operator takes. With A of 10 items
// by 6 channels and B of one 6 x 5 plane, the transpose takes 32 floats, or 128 bytes, and the
// vectors 60 more floats, so the answer is 368 bytes. An unsupported order asks for nothing, and
// the operator then fails before it touches the scratch.
size_t MatMulScratchBytes(Node node) {
  const auto sources = SourcesOf(node);
  if (!sources) return 0;
  const Dims a = DimsOf(node, (*sources)[0]), b = DimsOf(node, (*sources)[1]);
  const size_t transposed = std::max(b.c, 1) * TransposedPlane(b) * sizeof(float);
  const size_t vectors =
      AlignUp(ptrdiff_t{a.n} * a.c, 4) * sizeof(float) + TransposedPlane(b) * sizeof(float);
  return std::max(transposed, vectors);
}

KivoStatus mf_Kivo_MatMul_Forward(Node node) {
  if (node.input().type != DataTypeCode::kFloat32) {
    Log(kTag, "[ERROR] Unsupported Data Type (%d) in MatMul.\n", static_cast<int>(node.input().type.get()));
    return kUnsupported;
  }
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_MatMul_OpEnv_Neon_FL", mf_Kivo_MatMul_OpEnv_Neon_FL(node));
}

}  // namespace zeltora::nn
