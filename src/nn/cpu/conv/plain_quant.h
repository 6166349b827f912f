// uint8 convolution of the shapes that have no kernel. Both paths take a whole batch item without a border.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/layers/common_params.h"
#include "nn/cpu/conv/layer_shape.h"
#include "nn/cpu/conv/quant_kernel.h"

namespace zeltora::nn::conv {

struct QuantBorder {
  ConvPadType type = ConvPadType::kConstant;
  uint8_t value = 0;  // of a constant one

  // Whether the type is known, and every pad has something in the input to mirror or repeat.
  bool Suits(const LayerShape& shape) const;
};

// The column matrix has a line for each tap of each input channel, with the byte that every output pixel sees
// through it.
size_t ColumnMatrixBytes(const LayerShape& shape);

// Any window, through the column matrix. A negative pad crops.
void ConvolveColumns(const LayerShape& shape, QuantBorder border, const QuantJob& job, uint8_t* matrix);

// A depthwise layer whose window is the whole input.
void ConvolveFullImage(const QuantJob& job);

}  // namespace zeltora::nn::conv
