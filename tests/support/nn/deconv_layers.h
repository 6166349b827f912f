// Networks of one DeConv layer on random data, and the windows for which that operator has kernels.
#pragma once

#include <vector>

#include "support/nn/conv_layers.h"

namespace zeltora::test {

inline const std::vector<ConvWindow> kFloatDeconvKernels = {"2x2s2", "3x3s2", "3x3s1", "4x4s4",
                                                            "4x4s2", "4x4s1", "8x8s8"};
inline const std::vector<ConvWindow> kQuantDeconvKernels = {"2x2s2", "3x3s2", "3x3s1",
                                                            "4x4s2", "4x4s4", "4x4s1"};

// The weights are [output][input of its group][row][column], as for Conv. Change what a test needs, then
// Load.
template <class T>
struct DeconvLayer : ConvLayer<T> {
  using ConvLayer<T>::ConvLayer;

  LoadedNet& Load(uint32_t build = nn::kEngineVersion.build) {
    return this->LoadLayer(
        [&](nn::writer::Value x) {
          return Deconv(x, this->weights.AsConstant(this->weight_quantization), this->options, added)
              .RunWith(nn::OpCode::kCpuDeconv);
        },
        build);
  }

  Dense<T> Expected() const {
    const ConvDefinition definition(this->options, ConvKind::kTransposed, added);
    if constexpr (ConvLayer<T>::kQuantized) {
      return ReferenceConv(this->input, this->input_quantization, this->weights, this->weight_quantization,
                           definition);
    } else {
      return ReferenceConv(this->input, this->weights, definition);
    }
  }

  nn::writer::PerAxis added = 0;
};

}  // namespace zeltora::test
