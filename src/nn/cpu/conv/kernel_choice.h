// Which NEON kernel a layer gets. A depthwise layer gets only a depthwise one. Null leaves it to the plain
// paths.
#pragma once

#include "nn/cpu/conv/kernels.h"
#include "nn/cpu/conv/layer_shape.h"

namespace zeltora::nn::conv {

ConvKernel* ChooseFloatKernel(const LayerShape& shape);
QuantConvKernel* ChooseQuantKernel(const LayerShape& shape);

}  // namespace zeltora::nn::conv
