#include "netwriter/layers/elementwise.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/numeric.h"

namespace zeltora::nn::writer {
namespace {

// Of a multiplier whose products have 64 bits, and of one whose product with a byte must fit into 32, with
// room for a rounding term.
constexpr int kWideBits = kWideMultiplierBits;
constexpr int kNarrowBits = 22;
constexpr int kMaxNarrowShift = 30;

double ScaleOf(Value x) { return x.quantization().scale; }

TensorFormat FormatFor(Value x, OutputQuantization output) {
  TensorFormat format = x.format();
  if (x.quantized() && output) format.quantization = *output;
  return format;
}

std::vector<Constant> WithSlopes(std::vector<Constant> constants, const CombineOptions& options) {
  if (options.activation == FusedActivation::kPrelu) constants.push_back(options.slopes);
  return constants;
}

uint8_t Quantize(double value, Quantization quantization) {
  return SaturateCast<uint8_t>(std::round(value / quantization.scale) + quantization.zero_point);
}

Multipliers EltwiseMultipliers(EltwiseMethod method, const std::vector<Value>& inputs, double output_scale) {
  Require(inputs.size() <= kMaxRequantizedInputs, "too many uint8 inputs");
  if (method == EltwiseMethod::kSum || method == EltwiseMethod::kMax) {
    std::vector<double> factors;
    for (const Value& input : inputs) factors.push_back(ScaleOf(input) / output_scale);
    return WithSharedShift(factors, kWideBits);
  }
  // Each input adds eight bits to a 64-bit product. Two may be a broadcast, which starts in 32 bits.
  Require(inputs.size() <= 6, "too many uint8 factors");
  double factor = 1 / output_scale;
  for (const Value& input : inputs) factor *= ScaleOf(input);
  const int count = static_cast<int>(inputs.size());
  return WithSharedShift({factor}, count == 2 ? kNarrowBits : std::min(kWideBits, 63 - 8 * count));
}

// The scales become bytes. The operator knows no zero point of a tensor, so both go into the biases.
Value ScaleBytes(Value x, const std::vector<float>& scales, const std::vector<float>& biases,
                 TensorFormat format) {
  Require(!scales.empty() && scales.size() == biases.size(), "Scale needs a bias for each scale");
  const float low = std::min(std::ranges::min(scales), 0.0f), high = std::max(std::ranges::max(scales), 0.0f);
  const float step = high > low ? (high - low) / 255 : 1;
  const Quantization of_scales = {step, static_cast<int32_t>(std::round(-low / step))};
  const Quantization in = x.quantization(), out = format.quantization;

  std::vector<uint8_t> bytes;
  std::vector<int32_t> offsets;
  for (size_t c = 0; c < scales.size(); ++c) {
    bytes.push_back(Quantize(scales[c], of_scales));
    const double at_byte_0 =
        biases[c] - ScaleOf(x) * in.zero_point * step * (bytes[c] - of_scales.zero_point);
    offsets.push_back(SaturateCast<int32_t>(std::round(at_byte_0 / out.scale) + out.zero_point));
  }
  Constant quantized = PerChannel(bytes);
  quantized.format.quantization = of_scales;
  const Multipliers multipliers = WithSharedShift({ScaleOf(x) * step / out.scale}, kNarrowBits);
  return AddLayer(LayerCode::kScale, {{x}, {quantized, PerChannel(offsets)}, {format}},
                  [&](ScaleLayerParams& p) {
                    p.multiplier = multipliers.values[0];
                    p.shift = multipliers.shift;
                  });
}

Value Tabulated(LayerCode code, Value x, Quantization output, double (*function)(double)) {
  return AddLayer(code, {{x}, {}, {FormatFor(x, output)}}, [&](LookupLayerParams& p) {
    if (!x.quantized()) return;
    for (int q = 0; q < std::ssize(p.table); ++q)
      p.table[q] = Quantize(function(ScaleOf(x) * (q - x.quantization().zero_point)), output);
  });
}

}  // namespace

Multipliers WithSharedShift(const std::vector<double>& factors, int bits, int max_shift) {
  double largest = 0;
  for (const double factor : factors) largest = std::max(largest, std::abs(factor));
  Multipliers result = {.shift = std::min(ToFixedPoint(largest).shift - (kWideBits - bits), max_shift)};
  Require(result.shift >= 1, "a rescaling factor is too large");
  for (const double factor : factors)
    result.values.push_back(static_cast<int32_t>(std::round(std::ldexp(factor, result.shift))));
  return result;
}

Value Eltwise(EltwiseMethod method, std::vector<Value> inputs, CombineOptions options) {
  Require(!inputs.empty(), "Eltwise needs inputs");
  const TensorFormat format = FormatFor(inputs.front(), options.output);
  return AddLayer(
      LayerCode::kEltwise, {inputs, WithSlopes({}, options), {format}}, [&](EltwiseLayerParams& p) {
        p.method = method;
        p.activation = options.activation;
        if (!inputs.front().quantized()) return;
        const Multipliers multipliers = EltwiseMultipliers(method, inputs, format.quantization.scale);
        std::copy(multipliers.values.begin(), multipliers.values.end(), p.multipliers.begin());
        p.shift = multipliers.shift;
      });
}

Value Axpy(Value factors, Value x, std::optional<Value> addend, CombineOptions options) {
  const TensorFormat format = FormatFor(x, options.output);
  Wiring wiring = {{factors, x}, WithSlopes({}, options), {format}};
  if (addend) wiring.inputs.push_back(*addend);
  return AddLayer(LayerCode::kAxpy, std::move(wiring), [&](AxpyLayerParams& p) {
    p.activation = options.activation;
    if (!x.quantized()) return;
    const double out = format.quantization.scale;
    const Multipliers multipliers = WithSharedShift(
        {ScaleOf(factors) * ScaleOf(x) / out, addend ? ScaleOf(*addend) / out : 0}, kWideBits);
    p.product_multiplier = multipliers.values[0];
    p.addend_multiplier = multipliers.values[1];
    p.shift = multipliers.shift;
  });
}

Value Scale(Value x, Constant scales, Constant biases, CombineOptions options) {
  if (x.quantized()) {
    Require(scales.format.layout == LayoutCode::kPerChannel, "a uint8 Scale works by channel");
    return ScaleBytes(x, scales.values<float>(), biases.values<float>(), FormatFor(x, options.output));
  }
  return AddLayer(LayerCode::kScale, {{x}, WithSlopes({std::move(scales), std::move(biases)}, options)},
                  [&](ScaleLayerParams& p) { p.activation = options.activation; });
}

Value Relu(Value x, OutputQuantization output) {
  return AddLayer(LayerCode::kRelu, {{x}, {}, {FormatFor(x, output)}});
}

Value Relu6(Value x) { return AddLayer(LayerCode::kRelu6, {{x}}); }

Value Prelu(Value x, const std::vector<float>& slopes, OutputQuantization output) {
  if (!x.quantized()) return AddLayer(LayerCode::kPrelu, {{x}, {PerChannel(slopes)}});
  const TensorFormat format = FormatFor(x, output);
  const double ratio = ScaleOf(x) / format.quantization.scale;
  std::vector<double> factors;
  for (const float slope : slopes) factors.push_back(slope * ratio);
  factors.push_back(ratio);
  Multipliers multipliers = WithSharedShift(factors, kNarrowBits, kMaxNarrowShift);
  const int32_t above_zero = multipliers.values.back();
  multipliers.values.pop_back();
  return AddLayer(LayerCode::kPrelu, {{x}, {PerChannel(multipliers.values)}, {format}},
                  [&](PreluLayerParams& p) {
                    p.multiplier = above_zero;
                    p.shift = multipliers.shift;
                  });
}

Value Clamp(Value x, const std::vector<float>& lower, const std::vector<float>& upper) {
  return AddLayer(LayerCode::kClamp, {{x}, {PerChannel(upper), PerChannel(lower)}});
}

// x * clamp(x / 6 + 1 / 2, 0, 1).
Value HardSwish(Value x, OutputQuantization output) {
  const TensorFormat format = FormatFor(x, output);
  return AddLayer(LayerCode::kHardSwish, {{x}, {}, {format}}, [&](HardSwishLayerParams& p) {
    if (!x.quantized()) return;
    const Multipliers multipliers = WithSharedShift({ScaleOf(x) / format.quantization.scale, ScaleOf(x) / 6},
                                                    kNarrowBits, kMaxNarrowShift);
    p.output_multiplier = multipliers.values[0];
    p.gate_multiplier = multipliers.values[1];
    p.shift = multipliers.shift;
  });
}

Value Sigmoid(Value x, Quantization output) {
  return Tabulated(LayerCode::kSigmoid, x, output, [](double v) { return 1 / (1 + std::exp(-v)); });
}

Value Tanh(Value x, Quantization output) {
  return Tabulated(LayerCode::kTanh, x, output, [](double v) { return std::tanh(v); });
}

Value MaxSelect(Value x) {
  return AddLayer(LayerCode::kMaxSelect, {{x}, {}, {FormatFor(x, Quantization{1.0f / 255, 0})}});
}

Value EqualSelect(Value values, Value wanted) {
  return AddLayer(LayerCode::kEqualSelect, {{values, wanted}});
}

}  // namespace zeltora::nn::writer
