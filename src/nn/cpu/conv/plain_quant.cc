/*
 * Convolves uint8 tensors with integer sums that are requantised once for each output pixel.
 * ConvolveColumns first copies, for each tap, the byte that every output pixel sees, settling the
 * border on the way, and then multiplies these lines by each filter. ConvolveFullImage needs no
 * matrix and takes one dot product for each channel. Neither checks its arguments, so the geometry
 * and border must have been accepted before.
 */
#include "nn/cpu/conv/plain_quant.h"

#include <algorithm>

#include "base/neon.h"
#include "base/numeric.h"
#include "nn/cpu/common/rows.h"

namespace zeltora::nn::conv {
namespace {

constexpr int kOutside = -1;

// The input position that stands for `position`, or kOutside in a constant border.
int SourceOf(int64_t position, int extent, ConvPadType type) {
  if (position >= 0 && position < extent) return static_cast<int>(position);
  if (type == ConvPadType::kConstant) return kOutside;
  const int edge = position < 0 ? 0 : extent - 1;
  if (type == ConvPadType::kReplicate) return edge;
  // Reflect leaves the edge pixel out, symmetric repeats it. With extent 5, position -2 reads 2
  // when reflected and 1 when symmetric; position 6 reads 2 and 3. A pad deeper than Suits allows
  // would lead outside the plane.
  const int repeated_edge = type != ConvPadType::kSymmetric ? 0 : position < 0 ? -1 : 1;
  return static_cast<int>(2 * int64_t{edge} - position + repeated_edge);
}

// One line of the matrix: what the pixels see of `plane` through the tap in `row` and `column`.
void FillLine(const LayerShape& shape, QuantBorder border, Plane<const uint8_t> plane, int row, int column,
              uint8_t* line) {
  // Where the tap lies for output pixel 0. For the first tap, a pad of 1 starts one row above the
  // plane and a pad of -1 one row inside it.
  const int64_t top = int64_t{row} * shape.vertical.dilation - shape.pads.top;
  const int64_t left = int64_t{column} * shape.horizontal.dilation - shape.pads.left;
  for (int64_t y = 0; y < shape.output.h; ++y, line += shape.output.w) {
    const int from_y = SourceOf(top + y * shape.vertical.stride, plane.height, border.type);
    if (from_y == kOutside) {
      FillRow(line, shape.output.w, border.value);
      continue;
    }
    for (int64_t x = 0; x < shape.output.w; ++x) {
      const int from_x = SourceOf(left + x * shape.horizontal.stride, plane.width, border.type);
      line[x] = from_x == kOutside ? border.value : plane.at(from_x, from_y);
    }
  }
}

uint8_t Requantize(int64_t products, const ChannelQuantization& quantization, int channel) {
  const Requantizer rule = quantization.requantizer(channel);
  const int64_t scaled = WrappingMul<int64_t>(products + quantization.start(channel), rule.multiplier);
  return RequantizeScaled(scaled, rule.shift, rule.zero_point);
}

// One output channel, from the `lines` lines of its group.
void MultiplyColumns(const QuantJob& job, int channel, const uint8_t* column, size_t lines) {
  const Plane<uint8_t> output = job.output.plane(channel);
  const size_t pixels = ElementCount({.h = output.height, .w = output.width});
  const uint8_t* const filter = job.weights + channel * lines;
  const int zero_point = job.quantization.weight_zero_point(channel);
  for (int y = 0; y < output.height; ++y) {
    for (int x = 0; x < output.width; ++x, ++column) {
      // Lines lie a whole output plane apart, so a pixel's next tap is `pixels` bytes on, and the
      // next pixel one byte on.
      int64_t sum = 0;
      for (size_t line = 0; line < lines; ++line)
        sum += int64_t{filter[line] - zero_point} * column[line * pixels];
      output.at(x, y) = Requantize(sum, job.quantization, channel);
    }
  }
}

int64_t DotProduct(const uint8_t* values, const uint8_t* weights, int count, int16_t weight_zero_point) {
  // Adding the negated zero point modulo 65536 and reading the result as signed gives the
  // difference: weight 3 with zero point 5 is 65531 + 3 = 65534, which reads as -2.
  const uint16x8_t offset = vdupq_n_u16(static_cast<uint16_t>(-weight_zero_point));
  int32x4_t lanes = vdupq_n_s32(0);
  int i = 0;
  for (; i + kRunPixels <= count; i += kRunPixels) {
    const int16x8_t x = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(values + i)));
    const int16x8_t w = vreinterpretq_s16_u16(vaddw_u8(offset, vld1_u8(weights + i)));
    lanes = vmlal_high_s16(vmlal_s16(lanes, vget_low_s16(x), vget_low_s16(w)), x, w);
  }
  int64_t sum = vaddlvq_s32(lanes);
  // What is left is shorter than a run, and a vector load could read past the end of the row.
  for (; i < count; ++i) sum += values[i] * (weights[i] - weight_zero_point);
  return sum;
}

}  // namespace

bool QuantBorder::Suits(const LayerShape& shape) const {
  if (type == ConvPadType::kConstant) return true;
  if (type == ConvPadType::kReplicate) return shape.input.h > 0 && shape.input.w > 0;
  if (type != ConvPadType::kReflect && type != ConvPadType::kSymmetric) return false;
  // Reflect needs one pixel more than the pad, as it skips the edge: 4 rows allow a pad of 3, or
  // of 4 when symmetric.
  const int64_t edge = type == ConvPadType::kReflect ? 1 : 0;
  return std::max(shape.pads.top, shape.pads.bottom) + edge <= shape.input.h &&
         std::max(shape.pads.left, shape.pads.right) + edge <= shape.input.w;
}

size_t ColumnMatrixBytes(const LayerShape& shape) {
  return ElementCount({.c = shape.input.c, .h = shape.output.h, .w = shape.output.w}) * shape.taps();
}

void ConvolveColumns(const LayerShape& shape, QuantBorder border, const QuantJob& job, uint8_t* matrix) {
  const size_t pixels = ElementCount({.h = shape.output.h, .w = shape.output.w});
  uint8_t* line = matrix;
  // The lines go by input channel, row and column, as a filter's weights do, so weight i of a
  // filter meets line i of its group.
  for (int c = 0; c < shape.input.c; ++c) {
    for (int row = 0; row < shape.vertical.kernel; ++row) {
      for (int column = 0; column < shape.horizontal.kernel; ++column, line += pixels)
        FillLine(shape, border, job.input.plane(c), row, column, line);
    }
  }
  const size_t lines = shape.filter_size();
  for (int c = 0; c < shape.output.c; ++c)
    MultiplyColumns(job, c, matrix + c / shape.group_outputs() * lines * pixels, lines);
}

void ConvolveFullImage(const QuantJob& job) {
  // The weights have no gaps but the input's rows may, so the product is taken row by row.
  const uint8_t* weights = job.weights;
  for (int c = 0; c < job.input.channels; ++c) {
    int64_t sum = 0;
    for (int y = 0; y < job.input.height; ++y, weights += job.input.width)
      sum += DotProduct(job.input.row(c, y), weights, job.input.width, job.quantization.weight_zero_point(c));
    *job.output.channel(c) = Requantize(sum, job.quantization, c);
  }
}

}  // namespace zeltora::nn::conv
