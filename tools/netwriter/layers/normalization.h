// Softmax, the normalisations and the reductions.
#pragma once

#include <optional>
#include <vector>

#include "netwriter/layers/elementwise.h"
#include "netwriter/net_writer.h"

namespace zeltora::nn::writer {

// Along kAxisC, kAxisH or kAxisW. A uint8 output spans 0 .. 1 by default.
Value Softmax(Value x, int32_t axis = kAxisC, Quantization output = {1.0f / 256, 0});

struct InstanceNormOptions {
  float epsilon = 1e-5f;
  std::vector<float> scales, shifts;  // both or neither, one for each channel; floats only
  CombineOptions combine;             // the activation of floats, the output of bytes
};
Value InstanceNorm(Value x, const InstanceNormOptions& options = {});

// factor_c * (x - mean_c) for up to four channels, always into floats.
Value Normalize(Value x, const std::vector<float>& means, const std::vector<float>& factors);

// x over the norm of the values across the channels at its position.
Value NormalizeNn(Value x, float epsilon = 1e-12f);

Value MaxSelectNorm(Value x, float epsilon, float threshold);

enum class ReducedAxes { kChannels, kPlanes };
Value Reduction(Value x, ReductionMethod method, ReducedAxes axes);

}  // namespace zeltora::nn::writer
