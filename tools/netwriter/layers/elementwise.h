// Layers that combine or map values one by one. Constants are given as real numbers; a layer on uint8 tensors
// gets the multipliers, shifts and tables that make it compute the same in the quantisation of its output,
// which is its (first) input's unless another is given.
#pragma once

#include <optional>
#include <vector>

#include "netwriter/net_writer.h"

namespace zeltora::nn::writer {

using OutputQuantization = std::optional<Quantization>;

// Real factors as multipliers over one shared power of two, the largest multiplier with `bits` bits.
struct Multipliers {
  std::vector<int32_t> values;
  int32_t shift = 1;
};
inline constexpr int kWideMultiplierBits = 31;  // for products of 64 bits
Multipliers WithSharedShift(const std::vector<double>& factors, int bits, int max_shift = 63);

struct CombineOptions {
  FusedActivation activation = FusedActivation::kNone;  // of a float layer
  Constant slopes;                                      // PerChannel
  OutputQuantization output;
};

// Of volumes too. A uint8 product takes six inputs at most, a sum ten.
Value Eltwise(EltwiseMethod method, std::vector<Value> inputs, CombineOptions options = {});

// factors * x + addend, with one factor for each plane.
Value Axpy(Value factors, Value x, std::optional<Value> addend = {}, CombineOptions options = {});

// x * scales + biases. Both are floats: PerChannel, or for a float input of its dims.
Value Scale(Value x, Constant scales, Constant biases, CombineOptions options = {});

Value Relu(Value x, OutputQuantization output = {});
Value Relu6(Value x);
Value Prelu(Value x, const std::vector<float>& slopes, OutputQuantization output = {});
Value Clamp(Value x, const std::vector<float>& lower, const std::vector<float>& upper);
Value HardSwish(Value x, OutputQuantization output = {});

// By default a uint8 output spans the function's range.
Value Sigmoid(Value x, Quantization output = {1.0f / 256, 0});
Value Tanh(Value x, Quantization output = {1.0f / 128, 128});
Value MaxSelect(Value x);

Value EqualSelect(Value values, Value wanted);

}  // namespace zeltora::nn::writer
