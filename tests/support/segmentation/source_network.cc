/*
 * Runs a model's operators in their listed order, in plain float arithmetic. Each result goes into
 * a map under its tensor number, where later operators look up their inputs, so an operator must
 * come after those that feed it. Tabulate builds every tensor by calling a formula for each row,
 * column and channel.
 */
#include "support/segmentation/source_network.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace zeltora::test {
namespace {

using importer::SourceOp;
using Kind = importer::SourceOpKind;

// Square, with interleaved channels.
struct Tensor {
  int side = 0;
  int channels = 0;
  std::vector<float> values;

  const float* pixel(int y, int x) const { return &values[(y * side + x) * channels]; }
  float at(int y, int x, int c) const { return pixel(y, x)[c]; }
};

template <class Formula>
Tensor Tabulate(int side, int channels, Formula formula) {
  Tensor tensor = {side, channels, std::vector<float>(side * side * channels)};
  float* value = tensor.values.data();
  for (int pixel = 0; pixel < side * side; ++pixel) {
    for (int c = 0; c < channels; ++c) *value++ = static_cast<float>(formula(pixel / side, pixel % side, c));
  }
  return tensor;
}

// What a filter's tap makes of a pixel.
float Tap(const SourceOp& op, int filter, int row, int column, const float* pixel) {
  // Depthwise weights are a single filter whose channels are the outputs, and each output reads
  // just its own input channel.
  if (op.kind == Kind::kDepthwiseConv) return pixel[filter] * op.weights.at(0, row, column, filter);
  float sum = 0;
  for (int c = 0; c < op.weights.channels; ++c) sum += pixel[c] * op.weights.at(filter, row, column, c);
  return sum;
}

Tensor Convolve(const SourceOp& op, const Tensor& in) {
  // The output side is rounded up and the padding is split, with an odd pixel going to the far
  // side: 256 pixels at stride 2 with a 3 by 3 filter give 128, need one pixel of padding, and get
  // none before and one after.
  const int side = (in.side + op.stride - 1) / op.stride;
  const int size = op.weights.rows;
  const int pad = std::max((side - 1) * op.stride + size - in.side, 0) / 2;
  return Tabulate(side, static_cast<int>(op.bias.size()), [&](int y, int x, int filter) {
    float sum = op.bias[filter];
    for (int tap = 0; tap < size * size; ++tap) {
      const int row = y * op.stride - pad + tap / size;
      const int column = x * op.stride - pad + tap % size;
      // Taps outside the picture add nothing, which equals padding with zeros.
      if (std::min(row, column) >= 0 && std::max(row, column) < in.side)
        sum += Tap(op, filter, tap / size, tap % size, in.pixel(row, column));
    }
    return sum;
  });
}

double Average(const Tensor& in, int c) {
  double sum = 0;
  for (size_t i = c; i < in.values.size(); i += in.channels) sum += in.values[i];
  return sum / (in.side * in.side);
}

// A doubled pixel lies a quarter of the way from its own source pixel to a neighbour.
float Doubled(const Tensor& in, int y, int x, int c) {
  // Pixel 5 takes 0.75 of source 2 and 0.25 of source 3, while pixel 4 leans towards source 1. The
  // clamp repeats the border.
  const auto neighbor = [&](int i) { return std::clamp(i / 2 + (i % 2 ? 1 : -1), 0, in.side - 1); };
  const auto row = [&](int r) { return 0.75f * in.at(r, x / 2, c) + 0.25f * in.at(r, neighbor(x), c); };
  return 0.75f * row(y / 2) + 0.25f * row(neighbor(y));
}

float Elementwise(Kind kind, float value, float other) {
  if (kind == Kind::kRelu) return std::max(value, 0.0f);
  if (kind == Kind::kHardSwish) return value * std::clamp(value + 3, 0.0f, 6.0f) / 6;
  if (kind == Kind::kSigmoid) return 1 / (1 + std::exp(-value));
  return kind == Kind::kAdd ? value + other : value * other;
}

Tensor Evaluate(const SourceOp& op, const Tensor& in, const Tensor& other) {
  switch (op.kind) {
    case Kind::kConv:
    case Kind::kDepthwiseConv:
      return Convolve(op, in);
    case Kind::kDeconv:
      return Tabulate(2 * in.side, op.weights.filters, [&](int y, int x, int filter) {
        // The stride equals the 2 by 2 filter, so outputs of neighbouring input pixels never
        // overlap and one tap is the whole sum.
        return op.bias[filter] + Tap(op, filter, y % 2, x % 2, in.pixel(y / 2, x / 2));
      });
    case Kind::kGlobalAverage:
      return Tabulate(1, in.channels, [&](int, int, int c) { return Average(in, c); });
    case Kind::kDoubleSize:
      return Tabulate(2 * in.side, in.channels, [&](int y, int x, int c) { return Doubled(in, y, x, c); });
    default:
      return Tabulate(in.side, in.channels, [&](int y, int x, int c) {
        // A second operand of side 1 holds one value a channel, which is applied to the whole
        // picture.
        return Elementwise(op.kind, in.at(y, x, c), other.side == 1 ? other.at(0, 0, c) : other.at(y, x, c));
      });
  }
}

}  // namespace

std::vector<std::byte> SourceModelFile() { return importer::ReadWholeFile(ZELTORA_MODEL_FILE); }

std::vector<float> NaiveLogits(const importer::SourceModel& model, std::span<const uint8_t> bgr, int side) {
  std::map<int32_t, Tensor> tensors;
  // The 2 - c turns BGR into the RGB order of the channels, scaled to 0 .. 1.
  tensors[model.input] =
      Tabulate(side, 3, [&](int y, int x, int c) { return bgr[(y * side + x) * 3 + 2 - c] / 255.0; });
  // With a single input, front and back are the same tensor, and the second goes unused or is
  // combined with itself.
  for (const SourceOp& op : model.ops)
    tensors[op.output] = Evaluate(op, tensors.at(op.inputs.front()), tensors.at(op.inputs.back()));
  return tensors.at(model.ops.back().output).values;
}

}  // namespace zeltora::test
