// Float convolution of the shapes that have no kernel. Each routine takes one group of a batch item.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/cpu/common/border.h"
#include "nn/cpu/conv/float_kernel.h"
#include "nn/cpu/conv/layer_shape.h"

namespace zeltora::nn {

struct PlainConvArgs {
  conv::FloatJob job;  // its input has no border yet
  conv::Slide vertical;
  conv::Slide horizontal;
  Borders pads;
  BorderMode padding_type = BorderMode::kConstant;
  int32_t* offset_table = nullptr;  // an entry for each tap; null: from the heap
  void* border_buffer = nullptr;    // of PlainBorderBytes; null: from the heap
  float fill = 0;
};

size_t PlainBorderBytes(int channels, int64_t padded_height, int64_t padded_width);

// Any window. From the bias on, the products are rounded and added in the order of the weights. It writes
// nothing when it fails.
KivoStatus mf_Kivo_Conv_C_FL(const PlainConvArgs& args);

// The window is the whole input, and each output plane one value. The padding of a depthwise layer's plane
// gets the bias.
void mf_Kivo_Conv_Full_Neon_FL(const conv::FloatJob& job, bool depthwise);

// output[c] = the dot product of channel c with its own weights, plus bias[c]. The planes follow each other.
KivoStatus mf_Kivo_FullConv_C_FL(PlaneStack<const float> input, float* output, int kernel_h, int kernel_w,
                                 const float* weights, const float* bias);

}  // namespace zeltora::nn
