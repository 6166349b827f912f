// The uint8 kernels that sum over input channels. Their sums are exact, so any order will do, and all of them
// are one matrix product: the windows of sixteen pixels are widened into a panel on the stack, a line for
// each weight of a filter, and every output channel then multiplies its weights with that panel. Only the
// filling of the panel knows the window (quant_tile.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn::conv {

// Neighbouring pixels of a row that share a vector. The last run of a row overlaps the one before it.
inline constexpr int kRunPixels = 8;
inline constexpr int kPanelPixels = 2 * kRunPixels;

// What turns an output channel's bytes into products, and its sum into a byte.
struct ChannelQuantization {
  const int32_t* bias = nullptr;  // or none; always one for each channel
  const int32_t* multipliers = nullptr;
  const int32_t* shifts = nullptr;
  const int32_t* weight_zero_points = nullptr;
  bool per_channel = false;  // else those three have one entry
  uint8_t output_zero_point = 0;

  int entry(int channel) const { return per_channel ? channel : 0; }
  int32_t start(int channel) const { return bias ? bias[channel] : 0; }
  int16_t weight_zero_point(int channel) const {
    return static_cast<int16_t>(weight_zero_points[entry(channel)]);
  }
  Requantizer requantizer(int channel) const {
    return {multipliers[entry(channel)], shifts[entry(channel)], output_zero_point};
  }
};

// The input is bordered already. Only the windows of the output's pixels are read, and only those pixels
// written.
struct QuantJob {
  PlaneStack<const uint8_t> input;
  PlaneStack<uint8_t> output;
  const uint8_t* weights = nullptr;  // [output channel][input channel][row][column]
  ChannelQuantization quantization;
  uint8_t input_offset = 0;  // taken from every input byte; Conv has that in its bias
};

struct Run {
  int y = 0;
  int x = 0;
};

// Writes kRunPixels values into each line of `panel`, for `count` input channels from `first` on.
using PanelFiller = void (*)(const QuantJob& job, Run run, int first, int count, int16_t* panel);

// For windows of at most 64 taps.
void MultiplyPanels(const QuantJob& job, int taps, PanelFiller fill);

}  // namespace zeltora::nn::conv
