// The shape that a convolution kernel is compiled for.
#pragma once

namespace zeltora::nn::conv {

struct Window {
  int rows = 1;
  int columns = 1;
  int stride = 1;    // in both directions
  int dilation = 1;  // likewise
  int channels = 1;  // input channels that one float recipe covers; those left over go one by one
  // The first tap has the last weight, which makes a transposed convolution of stride 1 an ordinary one.
  bool flipped = false;

  constexpr int taps() const { return rows * columns; }

  // Input columns under `outputs` neighbouring windows.
  constexpr int Span(int outputs) const { return (outputs - 1) * stride + (columns - 1) * dilation + 1; }

  // Among the weights of one pair of channels.
  constexpr int WeightIndex(int row, int column) const {
    return flipped ? taps() - 1 - (row * columns + column) : row * columns + column;
  }

  // A strided kernel gets a column's values from a load that splits a row into `stride` phases. This is the
  // phase to take so that the load ends inside the last window. For stride <= columns.
  constexpr int PhaseOf(int column) const {
    return column - column % stride + stride <= columns ? column % stride : stride - 1;
  }
};

}  // namespace zeltora::nn::conv
