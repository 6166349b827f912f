/*
 * Builds fully connected layers and matrix products. InnerProduct checks the weights against the
 * input's dims, shapes them as a matrix, and for a quantised input turns the real bias and scales
 * into integers. The MatMul overloads differ in which operand is a constant, and record that in
 * the order word. Everywhere the PReLU slopes are appended as the last constant.
 */
#include "netwriter/layers/products.h"

#include <cmath>

namespace zeltora::nn::writer {
namespace {

Constant WithDims(Constant constant, Dims dims) {
  constant.dims = dims;
  return constant;
}

std::vector<Constant> WithSlopes(std::vector<Constant> constants, const CombineOptions& options) {
  if (options.activation == FusedActivation::kPrelu) constants.push_back(options.slopes);
  return constants;
}

// The bias in units of the sums: input scale times weight scale.
Constant ByteBias(const std::vector<float>& bias, double sum_scale) {
  std::vector<int32_t> values;
  // With an input scale of 0.02 and a weight scale of 0.005 one unit of a sum is 0.0001, so a bias
  // of 0.5 becomes 5000.
  for (const float b : bias) values.push_back(static_cast<int32_t>(std::lround(b / sum_scale)));
  return PerChannel(values);
}

}  // namespace

Value InnerProduct(Value x, const Constant& weights, const std::vector<float>& bias,
                   const InnerProductOptions& options) {
  const Dims in = x.dims();
  const int32_t outputs = options.by_rows ? options.out.w : options.out.c * options.out.h * options.out.w;
  // An input item of 8 x 4 x 4 gives rows of 128 weights, so 10 outputs need 1280 of them. By
  // rows, only the widths count.
  const int32_t length = options.by_rows ? in.w : in.c * in.h * in.w;
  Require(!options.by_rows || in.c == 1, "a layer by rows has one input channel");
  Require(weights.bytes.size() == size_t(outputs) * length * ElementBytes(x.format().type),
          "InnerProduct needs a row of weights for every output");
  TensorFormat format = x.format();
  if (x.quantized() && options.combine.output) format.quantization = *options.combine.output;

  std::vector<Constant> constants = {WithDims(weights, {outputs, length})};
  // Only the quantised paths use this value: the bias above all sums, and the factor that brings
  // the sums to the output.
  const double sum_scale = double{x.quantization().scale} * weights.format.quantization.scale;
  if (!bias.empty()) constants.push_back(x.quantized() ? ByteBias(bias, sum_scale) : PerChannel(bias));
  return AddLayer(LayerCode::kInnerProduct, {{x}, WithSlopes(constants, options.combine), {format}},
                  [&](InnerProductLayerParams& p) {
                    p.has_bias = bias.empty() ? 0 : 1;
                    p.activation = options.combine.activation;
                    p.out_c = options.out.c;
                    p.out_h = options.out.h;
                    p.out_w = options.out.w;
                    // The row words are written only in this form; otherwise they keep their
                    // initial values.
                    if (options.by_rows) {
                      p.row_inputs = in.w;
                      p.row_outputs = options.out.w;
                    }
                    if (!x.quantized()) return;
                    // Continuing the example of the bias, an output scale of 0.05 gives a factor
                    // of 0.002, so a sum of 5000 becomes 10 steps above the zero point, which is
                    // 0.5 again.
                    const FixedPointFactor factor = ToFixedPoint(sum_scale / format.quantization.scale);
                    p.multiplier = factor.multiplier;
                    p.shift = factor.shift;
                  });
}

Value MatMul(Value a, Value b, const CombineOptions& options) {
  return AddLayer(LayerCode::kMatMul, {{a, b}, WithSlopes({}, options)}, [&](MatMulLayerParams& p) {
    p.activation = options.activation;
    p.order = MatMulOrder::kInputByInput;
  });
}

Value MatMul(Value a, const Constant& b, const CombineOptions& options) {
  return AddLayer(LayerCode::kMatMul, {{a}, WithSlopes({b}, options)}, [&](MatMulLayerParams& p) {
    p.activation = options.activation;
    p.order = MatMulOrder::kInputByConstant;
    // The product is as wide as b, and b is a constant rather than an input, so its width is
    // recorded here.
    p.out_extent = b.dims.w;
  });
}

Value MatMul(const Constant& a, Value b, const CombineOptions& options) {
  // The layer's only input is the right operand here, so kConstantByInput is what keeps the
  // product from being taken in the wrong order. The height of the result comes from the constant
  // a.
  return AddLayer(LayerCode::kMatMul, {{b}, WithSlopes({a}, options)}, [&](MatMulLayerParams& p) {
    p.activation = options.activation;
    p.order = MatMulOrder::kConstantByInput;
    p.out_extent = a.dims.h;
  });
}

}  // namespace zeltora::nn::writer
