// What the tests of the reductions, products and detection share: running one layer on given data.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/nn/harness.h"

namespace zeltora::test {

// Writes `data` into the inputs, runs the layer alone and reads its output. `status` is what it must return.
template <class Out, class In>
Dense<Out> RunLayer(LoadedNet& run, nn::writer::Value layer, const std::vector<nn::writer::Value>& inputs,
                    const std::vector<Dense<In>>& data, nn::KivoStatus status = nn::KivoStatus::kOk) {
  for (size_t i = 0; i < inputs.size(); ++i) run.Write(inputs[i], data[i]);
  EXPECT_EQ(run.Forward(layer), status);
  return run.Read<Out>(layer);
}

// Runs the whole network on `data`, its inputs in order, and returns its first output.
template <class Out, class In>
Dense<Out> RunNetwork(LoadedNet& run, const std::vector<Dense<In>>& data) {
  EXPECT_EQ(run.Run(data), nn::KivoStatus::kOk);
  return run.Output<Out>();
}

// The real number that a byte stands for.
inline double RealOf(uint8_t q, const nn::writer::Quantization& of) {
  return double{of.scale} * (int{q} - of.zero_point);
}

}  // namespace zeltora::test
