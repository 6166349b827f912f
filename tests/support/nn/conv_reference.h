// Convolution by its definition, in double precision and on plain weights. The options are the ones that the
// layer is written with. A two-dimensional convolution is a three-dimensional one of depth 1.
#pragma once

#include <cstdint>
#include <utility>

#include "netwriter/layers/convolution.h"
#include "support/nn/dense.h"

namespace zeltora::test {

enum class ConvKind { k2d, k3d, kTransposed };

struct ConvDefinition {
  ConvDefinition(nn::writer::ConvOptions layer_options, ConvKind layer_kind = ConvKind::k2d,
                 nn::writer::PerAxis added_size = 0)
      : options(std::move(layer_options)), kind(layer_kind), added(added_size) {}

  nn::writer::ConvOptions options;
  ConvKind kind;
  nn::writer::PerAxis added;  // to a transposed convolution's output
};

// With bias and activation: ReferenceConv(x, w, options), ReferenceConv(x, w, {options, ConvKind::k3d}).
Dense<float> ReferenceConv(const Dense<float>& input, const Dense<float>& weights,
                           const ConvDefinition& conv);

// With bias and requantisation. A constant border holds the input's zero point.
Dense<uint8_t> ReferenceConv(const Dense<uint8_t>& input, nn::writer::Quantization input_quantization,
                             const Dense<uint8_t>& weights, nn::writer::Quantization weight_quantization,
                             const ConvDefinition& conv);

// Their steps, for other combinations.
template <class T>
Dense<double> ToDoubles(const Dense<T>& tensor, double zero_point = 0) {
  Dense<double> result(tensor.dims);
  for (size_t index = 0; index < tensor.values.size(); ++index)
    result.values[index] = tensor.values[index] - zero_point;
  return result;
}

// The sums of products alone.
Dense<double> ConvSums(const Dense<double>& input, const Dense<double>& weights, const ConvDefinition& conv);

double Activate(double value, nn::FusedActivation activation, double slope);

// In 128 bits.
uint8_t RequantizeExactly(int64_t sum, int32_t multiplier, int shift, int zero_point);

}  // namespace zeltora::test
