// A float kernel is a table. It says which recipe an output gets, by the output's position alone, and holds
// the tiles that were compiled from those recipes (float_tile.h). RunFloatKernel covers the output with them.
//
// Every tile computes its outputs from the bias to the last input channel, so tiles may overlap: the columns
// that a row has left over are the end of one more whole vector.
#pragma once

#include <optional>

#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn::conv {

inline constexpr int kFloatLanes = 4;
inline constexpr int kTileChannels = 4;

// The input is bordered already. Only the windows of the output's pixels are read.
struct FloatJob {
  PlaneStack<const float> input;
  PlaneStack<float> output;
  const float* weights = nullptr;  // [output channel][input channel][row][column]
  const float* bias = nullptr;     // or none

  float start(int channel) const { return bias ? bias[channel] : 0.0f; }
};

struct Range {
  int begin = 0;
  int end = 0;
  int step = 1;

  bool empty() const { return begin >= end; }
};

// A part of the output. Channels and columns are a whole number of tiles; only the rows have a step.
struct Region {
  Range channels;
  Range rows;
  Range columns;
};

using RegionFunction = void (*)(const FloatJob&, const Region&);

struct TilePair {
  RegionFunction block = nullptr;  // kTileChannels output channels at once; optional
  RegionFunction single = nullptr;
};

// The tiles for one kind of row and channel.
struct TileSet {
  int wide_vectors = 1;
  TilePair wide;
  TilePair narrow;                 // one vector
  TilePair remainder;              // one vector, with the recipe of the columns left over
  RegionFunction pixel = nullptr;  // the same recipe, for rows shorter than a vector
};

// Columns, rows and output channels count in blocks from 0, and what is left over has recipes of its own.
struct FloatKernel {
  TileSet tiles;
  int column_block = kFloatLanes;
  int row_block = 1;
  std::optional<TileSet> odd_rows;  // of whole blocks
  std::optional<TileSet> leftover_rows;
  int channel_block = 1;
  std::optional<TileSet> leftover_channels;
  bool depthwise = false;
  bool fills_tail = true;  // the padding of each output plane gets the bias; its rows follow each other then
};

void RunFloatKernel(const FloatKernel& kernel, const FloatJob& job);

}  // namespace zeltora::nn::conv
