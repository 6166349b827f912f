// Axpy: a * x, or a * x + y, where `a` is the first element of each plane of input 0.
#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/tensor/elementwise/byte_lanes.h"
#include "nn/cpu/tensor/elementwise/items.h"
#include "nn/cpu/tensor/elementwise/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

// Works plane by plane: each plane of the output is x scaled by one factor, with the matching
// plane of an optional third input added. The public function checks the input count and picks the
// float or the byte kernel by the output's type. Both kernels check types and shapes before they
// write, then loop over the output's items and channels, so surplus items or channels of an input
// are ignored.
constexpr char kTag[] = "3d81b6e05a2f47c9a0e4d7193c58bf62";
constexpr uint32_t kFactors = 0, kX = 1, kAddend = 2;

// The third input may be fetched only where this holds.
bool HasAddend(Node node) { return node.input_count() > kAddend; }

// Leaves out the addend, whose type is tested in CheckShapes along with its planes.
bool InputsHaveOutputType(Node node) {
  return node.input(kFactors).type == node.output().type && node.input(kX).type == node.output().type;
}

KivoStatus CheckShapes(LogSite site, Node node) {
  const Dims factors = node.input(kFactors).dims;
  if (factors.h != 1 && factors.w != 1)
    return Fail(site, "[ERROR] The H&W of the first input should be 1 in Axpy.", kUnsupported);
  const TensorRecord& output = node.output();
  // Every input has the output's type and at least its items and channels; x and y its planes.
  const auto covers = [&](const TensorRecord& input) {
    return HoldsPlanes(input, output.type) && input.data.get() && input.dims.n >= output.dims.n &&
           input.dims.c >= output.dims.c;
  };
  // The planes of x and the addend are walked together with the output's, so height and width must
  // be equal; nothing is broadcast but the factor.
  const auto same_planes = [&](const TensorRecord& input) {
    return covers(input) && input.dims.h == output.dims.h && input.dims.w == output.dims.w;
  };
  // The factor's plane needs at least one element, because the kernels read its element (0, 0).
  // HasAddend comes before the last test so that a missing third input is not touched.
  const bool fit = factors.h > 0 && factors.w > 0 && covers(node.input(kFactors)) && output.data.get() &&
                   HoldsPlanes(output, output.type) && same_planes(node.input(kX)) &&
                   (!HasAddend(node) || same_planes(node.input(kAddend)));
  return fit ? kOk : kBadArgument;
}

template <class T>
Plane<const T> InputPlane(Node node, uint32_t index, int n, int c) {
  return ViewOf<const T>(node.input(index)).plane(n, c);
}

void AxpyFloats(Node node, int n, int c, Plane<float> out) {
  const float a = InputPlane<float>(node, kFactors, n, c).at(0, 0);
  const auto scale = [a](float32x4_t x) { return vmulq_n_f32(x, a); };
  if (!HasAddend(node)) return MapPlane(out, scale, InputPlane<float>(node, kX, n, c));
  // The lambda's parameters follow the order of the planes passed after it: x, then the addend.
  MapPlane(
      out, [scale](float32x4_t x, float32x4_t y) { return vaddq_f32(y, scale(x)); },
      InputPlane<float>(node, kX, n, c), InputPlane<float>(node, kAddend, n, c));
}

// Works on differences from the zero points. With a factor byte of 30 at zero point 10 and an x
// byte of 138 at 128, the product is 20 * 10 = 200; an addend byte of 5 at 3 gives 2, and the sum
// is 200 * product_multiplier + 2 * addend_multiplier before the shift.
void AxpyBytes(Node node, int n, int c, Plane<uint8_t> out) {
  const AxpyLayerParams params = node.params<AxpyLayerParams>();
  const int32_t multiplier = params.product_multiplier, addend_multiplier = params.addend_multiplier;
  // One factor serves the whole plane, so it is centred once and repeated in all eight lanes.
  const int16x8_t a = Centred(vdup_n_u8(InputPlane<uint8_t>(node, kFactors, n, c).at(0, 0)),
                              ZeroPointOf(node.input(kFactors)));
  // Two differences can reach 255 * 255 = 65025, too much for 16 bits, hence the widening product.
  const auto product = [a, zero_point = ZeroPointOf(node.input(kX))](uint8x8_t x)
                           ZELTORA_INLINE_LAMBDA { return Product(Centred(x, zero_point), a); };
  if (!HasAddend(node)) {
    // With a single term the multiplier can be part of the rule, and 32-bit products are enough as
    // its input.
    const VectorRequantizer rule({multiplier, params.shift, ZeroPointOf(node.output())});
    const auto scale = [=](uint8x8_t x) ZELTORA_INLINE_LAMBDA { return Requantized(rule, product(x)); };
    return MapPlane(out, OnHalves(scale), InputPlane<uint8_t>(node, kX, n, c));
  }
  // Here each term has a multiplier of its own, applied before the sum, so the rule holds only the
  // shift and the output's zero point. The scaled terms need 64 bits.
  const VectorScaledRequantizer rule(params.shift, ZeroPointOf(node.output()));
  const uint8_t addend_zero_point = ZeroPointOf(node.input(kAddend));
  const auto scale_and_add = [=](uint8x8_t x, uint8x8_t y) ZELTORA_INLINE_LAMBDA {
    return Requantized(rule, Sum(Product(product(x), multiplier),
                                 Product(Widened(Centred(y, addend_zero_point)), addend_multiplier)));
  };
  MapPlane(out, OnHalves(scale_and_add), InputPlane<uint8_t>(node, kX, n, c),
           InputPlane<uint8_t>(node, kAddend, n, c));
}

KivoStatus mf_Kivo_Axpy_Quant_OpEnv_Neon_FL(Node node) {
  if (!InputsHaveOutputType(node))
    return Fail({}, "[ERROR] The data type is wrong in Axpy(FL).", kBadArgument);
  if (const KivoStatus status = CheckShapes({}, node); Failed(status)) return status;
  const auto out = ViewOf<float>(node.output());
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < out.dims.c; ++c) AxpyFloats(node, n, c, out.plane(n, c));
    // Runs over a whole item once all its channels are written. The byte kernel has no such step.
    if (Failed(ApplyFusedActivation(node, node.params<AxpyLayerParams>().activation, out.item(n))))
      return Fail({}, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in Axpy.", kBadArgument);
  }
  return kOk;
}

KivoStatus mf_Kivo_Axpy_Quant_OpEnv_Neon_U8(Node node) {
  if (!InputsHaveOutputType(node)) return kBadArgument;
  if (const KivoStatus status = CheckShapes({}, node); Failed(status)) return status;
  // Tested before AxpyBytes builds a requantizer from the shift.
  if (!IsValidRequantShift(node.params<AxpyLayerParams>().shift)) return kBadArgument;
  const auto out = ViewOf<uint8_t>(node.output());
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < out.dims.c; ++c) AxpyBytes(node, n, c, out.plane(n, c));
  }
  return kOk;
}

}  // namespace

// The count must be checked first, since the kernels fetch inputs 0 and 1 without asking and take
// any count above 2 to mean an addend.
KivoStatus mf_Kivo_Axpy_Forward(Node node) {
  if (node.input_count() != 2 && node.input_count() != 3) {
    Log(kTag, "[ERROR] The number of input (%d) is wrong.\n", static_cast<int>(node.input_count()));
    return kBadArgument;
  }
  switch (node.output().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_Axpy_Quant_OpEnv_Neon_FL.",
                         mf_Kivo_Axpy_Quant_OpEnv_Neon_FL(node));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_Axpy_Quant_OpEnv_Neon_U8.",
                         mf_Kivo_Axpy_Quant_OpEnv_Neon_U8(node));
    default:
      return Fail(kTag, "[ERROR] Unsupported data type in Axpy.", kUnsupported);
  }
}

}  // namespace zeltora::nn
