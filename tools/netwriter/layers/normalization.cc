/*
 * Builds the softmax, normalisation and reduction layers. Each builder settles the output format
 * first, then collects any constants, and fills in the parameter record in a callback. Quantised
 * inputs matter most in Softmax, which computes a table of exponentials from the input's scale.
 */
#include "netwriter/layers/normalization.h"

#include <cmath>

namespace zeltora::nn::writer {
namespace {

// The table's entries are e^(-d * scale) on this scale. The operator uses only their ratios.
constexpr double kExpTableOne = 65535;

}  // namespace

Value Softmax(Value x, int32_t axis, Quantization output) {
  TensorFormat format = x.format();
  // The output quantisation, the default one included, applies to a quantised input only; a float
  // softmax keeps its input's format.
  if (x.quantized()) format.quantization = output;
  return AddLayer(LayerCode::kSoftmax, {{x}, {}, {format}}, [&](SoftmaxLayerParams& p) {
    p.axis = axis;
    if (!x.quantized()) return;
    // Entry d stands for a real difference of d * scale. With a scale of 0.1, entry 0 is 65535 and
    // entry 10 is 65535 / e, or 24109. The values only fall as d grows, so the first is the
    // largest and all fit in 16 bits.
    for (size_t d = 0; d < p.exp_table.size(); ++d)
      p.exp_table[d] =
          static_cast<uint16_t>(std::lround(kExpTableOne * std::exp(-double(d) * x.quantization().scale)));
  });
}

Value InstanceNorm(Value x, const InstanceNormOptions& options) {
  const bool affine = !options.scales.empty() || !options.shifts.empty();
  // Comparing the sizes also catches the case where just one of the two lists is given, since the
  // other then has size 0.
  Require(!affine || (!x.quantized() && options.scales.size() == options.shifts.size()),
          "InstanceNorm scales and shifts floats, and needs both");
  TensorFormat format = x.format();
  if (x.quantized() && options.combine.output) format.quantization = *options.combine.output;
  std::vector<Constant> constants;
  if (affine) constants = {PerChannel(options.scales), PerChannel(options.shifts)};
  // The slopes come after the scales and shifts, or stand first when there are none, so the affine
  // word tells which constants precede them.
  if (options.combine.activation == FusedActivation::kPrelu) constants.push_back(options.combine.slopes);
  return AddLayer(LayerCode::kInstanceNorm, {{x}, constants, {format}}, [&](InstanceNormLayerParams& p) {
    p.epsilon = options.epsilon;
    p.affine = affine ? InstanceNormAffine::kPerChannel : InstanceNormAffine::kNone;
    p.activation = options.combine.activation;
  });
}

Value Normalize(Value x, const std::vector<float>& means, const std::vector<float>& factors) {
  Require(means.size() == factors.size() && means.size() <= 4,
          "Normalize has a mean and a factor for four channels");
  return AddLayer(LayerCode::kNormalize, {{x}, {}, {TensorFormat{}}}, [&](NormalizeLayerParams& p) {
    // Channels beyond the given lists keep the values that the record started with.
    for (size_t c = 0; c < means.size(); ++c) {
      p.means[c] = means[c];
      p.factors[c] = factors[c];
    }
  });
}

Value NormalizeNn(Value x, float epsilon) {
  return AddLayer(LayerCode::kNormalizeNn, {{x}}, [&](NormalizeNnLayerParams& p) { p.epsilon = epsilon; });
}

Value MaxSelectNorm(Value x, float epsilon, float threshold) {
  return AddLayer(LayerCode::kMaxSelectNorm, {{x}}, [&](MaxSelectNormLayerParams& p) {
    p.epsilon = epsilon;
    p.threshold = threshold;
  });
}

Value Reduction(Value x, ReductionMethod method, ReducedAxes axes) {
  return AddLayer(LayerCode::kReduction, {{x}}, [&](ReductionLayerParams& p) {
    p.method = method;
    // Either C alone is reduced, or H and W together; the two choices never mix.
    p.reduce_c = axes == ReducedAxes::kChannels ? 1 : 0;
    p.reduce_h = p.reduce_w = axes == ReducedAxes::kPlanes ? 1 : 0;
  });
}

}  // namespace zeltora::nn::writer
