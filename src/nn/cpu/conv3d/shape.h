// A Conv3D node as its paths see it: the extents of input and output, the window along each axis, the
// border, and what each algorithm keeps in the scratch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "nn/core/layers/layers.h"
#include "nn/core/net_image.h"
#include "nn/cpu/common/tensor_view.h"
#include "nn/cpu/common/weight_layouts.h"

namespace zeltora::nn::conv3d {

enum Axis { kDepth = 0, kRows = 1, kColumns = 2 };

struct AxisWindow {
  int32_t kernel = 1, stride = 1, dilation = 1;
  int32_t before = 0, after = 0;  // pads

  // The inputs that one output reads, from the first to the last.
  int64_t reach() const { return int64_t{kernel - 1} * dilation + 1; }
};

// The plain weights, [output][input][D][H][W]; Conv3dWeights::kBlocks and the others are packed.
struct Conv3dWeights {
  static constexpr LayoutCode kPlain = LayoutCode::kConv3dWeights;
  static constexpr LayoutCode kBlocks = WeightLayoutCode::kConv3dBlocks;
  static constexpr LayoutCode kWinograd = WeightLayoutCode::kConv3dWinograd;
  static constexpr LayoutCode kMatrix = WeightLayoutCode::kConv3dMatrix;
};

// Output blocks of the Winograd path: 2 x 2 x 8 outputs, each of 4 sub-tiles 2 x 2 x 2, from 4 x 4 x 16
// inputs.
inline constexpr int kTilePositions = 64;
inline constexpr int kWinogradColumns = 8;

struct Conv3dShape {
  Dims in, out;               // N, C, H, W, D
  int64_t out_row_pitch = 0;  // elements
  int32_t group = 1;
  std::array<AxisWindow, 3> window;  // kDepth, kRows, kColumns
  Conv3dBorderMode border = Conv3dBorderMode::kConstant;
  LayoutCode layout;
  bool bytes = false;  // uint8, else float32

  static Conv3dShape Of(Node node);

  bool padded() const;
  bool depthwise() const { return in.c == out.c && in.c == group; }
  int64_t bordered(Axis axis) const;  // the input's extent with both pads
  int32_t extent(const Dims& dims, Axis axis) const;

  int element_size() const { return bytes ? 1 : 4; }
  // Float kernels compute 4 output columns at a time, byte kernels 8; rows are padded so far.
  int row_align() const { return bytes ? 8 : 4; }
  // The taps of one output, over all its input channels.
  int64_t taps() const;
  // The input channels that an output reads.
  int32_t group_inputs() const { return depthwise() ? 1 : in.c / group; }

  // Of the weights, in values of the node's type (a transformed uint8 weight is int16, two values): what the
  // constant's dims state, the plain [output][group input][D][H][W], and what the layout's path reads, its
  // fillers included. 0 for an unknown layout.
  uint64_t stated_weights() const;
  uint64_t read_weights() const;

  // Scratch, in bytes. The bordered input comes first, the algorithm's work area after it.
  uint64_t border_bytes() const;
  uint64_t work_bytes() const;
  uint64_t scratch_bytes() const { return border_bytes() + work_bytes(); }

  // Of the layout-32 strips: the columns and rows that one block of outputs reads, and the chunks of four
  // channels that a strip holds. A strip's rows are padded to whole vectors.
  int64_t strip_columns() const;
  int64_t strip_rows() const { return window[kRows].reach(); }
  int64_t strip_chunks() const;
};

// Whether the group divides both channel counts. A group of 0 divides only counts of 0.
bool HasDividingGroup(const Conv3dShape& shape);

// Whether every window fits its bordered input and the output asks for no position outside it.
bool HasSoundWindows(const Conv3dShape& shape);

// Whether every pad is one that the border mode can fill from the input.
bool HasFillableBorder(const Conv3dShape& shape);

}  // namespace zeltora::nn::conv3d
