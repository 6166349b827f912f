// The pieces that packed convolution weights are made of (nn/cpu/common/weight_layouts.h). They take plain
// float32 or uint8 weights. The result keeps their dims, type and quantisation, whatever its bytes are.
#pragma once

#include "netwriter/constant.h"

namespace zeltora::nn::writer {

// Appends runs of output channels to a packed constant. Fillers stand for the weight 0.
class WeightPacker {
 public:
  WeightPacker(const Constant& plain, LayoutCode layout);

  // The weights of one output channel: its input channels times the taps.
  int depth() const { return depth_; }

  // Blocks [depth][4 outputs], the last filled up with channels, each followed by `filler_rows` rows of four.
  void AppendBlocks(int first_channel, int channels, int filler_rows = 0);
  void AppendPlain(int first_channel, int channels);

  const Constant& packed() const { return packed_; }

 private:
  void Append(int channel, int index);
  void AppendFiller();

  const Constant& plain_;
  Constant packed_;
  size_t element_size_;
  int depth_;
};

// Kernels of three taps along 2 or 3 `axes`, transformed for F(2, 3): [position][block][input channel][4
// outputs], with zeros for missing outputs and up to `input_channels`. Floats are rounded once. Bytes lose
// their zero point and become int16, doubled along each axis so that they stay whole.
Constant WinogradWeights(const Constant& plain, LayoutCode layout, int axes, int input_channels);

}  // namespace zeltora::nn::writer
