// Convolution layers. Weights are plain, [output channel][input channel of its group][depth][row][column],
// with dims N = outputs, C = inputs of a group, and the kernel's H, W and D; a target packs them.
//
// The layer's constants are the weights, the bias if there is one, and the slopes of a PReLU. A uint8 layer
// gets the multiplier and shift for input scale * weight scale / output scale, and pads with the input's zero
// point. Its bias is int32, to be added to the sum of (x - zero point) * (w - zero point).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "netwriter/net_writer.h"

namespace zeltora::nn::writer {

// One number serves every axis. A two-dimensional layer ignores the depth.
struct PerAxis {
  constexpr PerAxis(int32_t all) : h(all), w(all), d(all) {}
  constexpr PerAxis(int32_t height, int32_t width, int32_t depth = 1) : h(height), w(width), d(depth) {}

  int32_t h, w, d;
};

struct Pads {
  int32_t top = 0, left = 0, bottom = 0, right = 0, front = 0, back = 0;

  static constexpr Pads Around(int32_t pad) { return {pad, pad, pad, pad, pad, pad}; }
};

struct ConvOptions {
  PerAxis stride = 1;
  PerAxis dilation = 1;
  PadMode pad_mode = PadMode::kExplicit;
  Pads pads;
  ConvPadType pad_type = ConvPadType::kConstant;  // the CPU target renumbers it for Conv3D
  float pad_value = 0;
  int32_t group = 1;
  Constant bias;  // PerChannel
  FusedActivation activation = FusedActivation::kNone;
  Constant slopes;      // PerChannel
  Quantization output;  // of a uint8 layer
  // A uint8 Conv whose weights have a scale and a zero point for each output channel, in place of their own.
  std::vector<Quantization> channel_weights;
  // A float layer that reads its weights from this tensor. The constant then gives only their dims.
  std::optional<Value> weights_input;
};

Value Conv(Value input, Constant weights, ConvOptions options = {});
Value Conv3d(Value input, Constant weights, ConvOptions options = {});

// `added` rows and columns enlarge the output at the bottom and on the right.
Value Deconv(Value input, Constant weights, ConvOptions options = {}, PerAxis added = 0);

}  // namespace zeltora::nn::writer
