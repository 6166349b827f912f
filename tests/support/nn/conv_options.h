// The random parts of a convolution layer's options, as the CPU convolutions' tests choose them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "netwriter/layers/convolution.h"
#include "support/random.h"

namespace zeltora::test {

// Floats get biases of small integers, as their data; bytes get large ones, and the output scale, which lets
// a few sums saturate on either side.
template <class T>
void SetRandomBias(Random& random, nn::writer::ConvOptions& options, int outputs, float output_scale) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    options.bias = nn::writer::PerChannel(random.Ints<int32_t>(outputs, -9000, 9000));
    options.output = {output_scale, 120};
  } else {
    options.bias = nn::writer::PerChannel(random.Ints<float>(outputs, -9, 9));
  }
}

// With random slopes for a PReLU.
inline void SetActivation(Random& random, nn::writer::ConvOptions& options, nn::FusedActivation activation,
                          int outputs) {
  options.activation = activation;
  if (activation == nn::FusedActivation::kPrelu)
    options.slopes = nn::writer::PerChannel(random.Ints<float>(outputs, -3, 3));
}

}  // namespace zeltora::test
