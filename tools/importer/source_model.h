// The trained segmentation network, as its .tflite file describes it. It takes interleaved R, G, B in 0 .. 1
// and ends in the sigmoid of one logit for each pixel.
//
// Only what that network uses can be read; anything else throws an ImportError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "importer/flat_buffer.h"

namespace zeltora::importer {

// Convolutions have weights and a bias, and pad so that the output is the input over the stride, with the
// extra row and column at the end. No operator depends on the size of the picture.
enum class SourceOpKind {
  kConv,
  kDepthwiseConv,
  kDeconv,  // 2 x 2 with stride 2
  kRelu,
  kHardSwish,
  kSigmoid,
  kGlobalAverage,
  kAdd,
  kMultiply,    // the second input has one value for each channel
  kDoubleSize,  // bilinear, between pixel centres
};

// The values lie in this order. A depthwise convolution has one filter, with a channel for each of its own.
struct SourceWeights {
  int32_t filters = 0, rows = 0, columns = 0, channels = 0;
  std::vector<float> values;

  float at(int filter, int row, int column, int channel) const {
    return values[((filter * rows + row) * columns + column) * channels + channel];
  }
};

struct SourceOp {
  SourceOpKind kind;
  std::vector<int32_t> inputs;  // the numbers of tensors that earlier operators have written
  int32_t output = 0;
  int32_t stride = 1;
  SourceWeights weights;
  std::vector<float> bias;
};

struct SourceModel {
  int32_t input = 0;
  std::vector<SourceOp> ops;  // in order of execution; the last gives the logit, without its sigmoid
};

SourceModel ParseSourceModel(std::span<const std::byte> file);
std::vector<std::byte> ReadWholeFile(const std::string& path);

}  // namespace zeltora::importer
