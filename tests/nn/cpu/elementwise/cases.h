// What the tests of the element-wise operators share: awkward shapes, and references made from a formula.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "netwriter/layers/elementwise.h"
#include "support/nn/harness.h"

namespace zeltora::test {

inline constexpr nn::Dims kShapes[] = {{1, 1, 1, 1}, {2, 1, 1, 7}, {2, 3, 2, 3},
                                       {1, 2, 1, 8}, {2, 2, 3, 9}, {1, 3, 5, 17}};

// Without padding, and with more than the factory asks for.
inline constexpr nn::Dims kUnpadded = {};
inline constexpr nn::Dims kWidelyPadded = {.c = 16, .w = 32, .d = 16};

// An input as it reaches an output element: broadcast over planes and blocks of channels.
template <class T>
struct Element {
  int n, c, d, y, x, channels;

  T of(const Dense<T>& input) const {
    return input.at(n, c / (channels / input.dims.c), d, y % input.dims.h, x % input.dims.w);
  }
};

template <class T, class Formula>
Dense<T> Tabulate(const nn::Dims& dims, Formula formula) {
  Dense<T> result(dims);
  ForEachIndex(dims, [&](int n, int c, int d, int y, int x) {
    result.at(n, c, d, y, x) = static_cast<T>(formula(Element<T>{n, c, d, y, x, dims.c}));
  });
  return result;
}

inline double Real(uint8_t q, nn::writer::Quantization of) { return double{of.scale} * (q - of.zero_point); }

inline double Byte(double value, nn::writer::Quantization of) {
  return std::clamp(std::round(value / of.scale) + of.zero_point, 0.0, 255.0);
}

inline int64_t Requantized(int64_t sum, int shift, int64_t offset) {
  return std::clamp<int64_t>(((sum + (int64_t{1} << (shift - 1))) >> shift) + offset, 0, 255);
}

inline void ExpectWithinOne(const Dense<uint8_t>& actual, const Dense<uint8_t>& expected) {
  ASSERT_EQ(actual.dims, expected.dims);
  for (size_t i = 0; i < actual.values.size(); ++i) ASSERT_NEAR(actual.values[i], expected.values[i], 1) << i;
}

// Runs one layer alone.
template <class T>
Dense<T> Apply(LoadedNet& run, nn::writer::Value layer, const std::vector<nn::writer::Value>& inputs,
               const std::vector<Dense<T>>& data) {
  for (size_t i = 0; i < inputs.size(); ++i) run.Write(inputs[i], data[i]);
  EXPECT_EQ(run.Forward(layer), nn::KivoStatus::kOk);
  return run.Read<T>(layer);
}

}  // namespace zeltora::test
