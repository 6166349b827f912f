// Layers that move elements: reshapes, transposes, joins, splits, repetitions and resampling. A uint8 join
// gets the multipliers that bring each input into its output's quantisation, which is its first input's
// unless another is given; the other layers keep their input's quantisation.
#pragma once

#include <array>
#include <vector>

#include "netwriter/layers/elementwise.h"
#include "netwriter/net_writer.h"

namespace zeltora::nn::writer {

// Along kAxisC, kAxisH or kAxisW.
Value Concat(std::vector<Value> inputs, int axis, CombineOptions options = {});

// The outputs have `sizes` along the axis, in order.
std::vector<Value> Slice(Value x, int axis, const std::vector<int32_t>& sizes);

// Channel c of input i becomes channel 2c + i.
Value ShuffleChannelConcat(Value a, Value b, OutputQuantization output = {});
Value ShuffleChannel(Value x, int groups);

// `target` as the layer reads it: ReshapeLayerParams::kKeep and kInfer stand for extents, and a D of kKeep
// keeps four dimensions. `order` kNhwc takes and places the elements channels last; kNcdhw makes volumes.
Value Reshape(Value x, const Dims& target, LayoutCode order = LayoutCode::kNchw);
Value Flatten(Value x);

// Output axis k is input axis order[k]. Permute keeps N first and may give fewer than four entries.
Value Permute(Value x, const std::vector<int32_t>& order);
Value Transpose(Value x, const std::array<int32_t, 4>& order);
// Of volumes; the axes are numbered N, C, D, H, W.
Value TransposeVolume(Value x, const std::array<int32_t, 5>& order);
// The channels as a rows x columns matrix of planes, transposed.
Value TransposeChannelBlocks(Value x, int rows, int columns);

// Repeats along N, C, H, W and D; a D of 1 keeps a planar input four-dimensional.
Value Tile(Value x, const Dims& repeats);

Value DepthToSpace(Value x, int block, DepthToSpaceMode mode);

struct BilinearOptions {
  bool align_corners = false;
  bool half_pixel = false;
  int weight_bits = 8;  // of uint8 weights
};

Value ResizeBilinear(Value x, int height, int width, const BilinearOptions& options = {});
Value ResizeNearest(Value x, int height, int width, NearestSampling sampling = NearestSampling::kFloor);
Value UpSample(Value x, int factor, float multiplier = 1.0f);

}  // namespace zeltora::nn::writer
