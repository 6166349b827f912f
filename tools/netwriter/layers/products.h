// Fully connected layers and matrix products. Weights are in the input's type: a uint8 layer gets the
// multiplier and shift that give its sums in the quantisation of the output, and its bias in that of the
// sums.
#pragma once

#include <vector>

#include "netwriter/layers/elementwise.h"
#include "netwriter/net_writer.h"

namespace zeltora::nn::writer {

struct InnerProductOptions {
  Dims out = {.n = 1};  // C, H and W of an output item
  // The weights have out.w rows of W values, and multiply the input row by row. The input has one channel.
  bool by_rows = false;
  CombineOptions combine;
};

// `weights` are dense rows of C x H x W values, one for each output value; `bias` is real, or empty.
Value InnerProduct(Value x, const Constant& weights, const std::vector<float>& bias,
                   const InnerProductOptions& options = {});

// a times b, plane by plane. With a constant b, `a` may also be a batch of vectors laid along its channels.
Value MatMul(Value a, Value b, const CombineOptions& options = {});
Value MatMul(Value a, const Constant& b, const CombineOptions& options = {});
Value MatMul(const Constant& a, Value b, const CombineOptions& options = {});

}  // namespace zeltora::nn::writer
