// The CPU operators that compute each output element from the input elements at the same place.
#pragma once

#include <cstddef>
#include <span>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

std::span<const OpDescriptor> CpuElementwiseOperators();

// Products, sums and maxima of tensors, and products with a factor for each channel.
KivoStatus mf_Kivo_Eltwise_Forward(Node node);
KivoStatus mf_Kivo_Eltwise3D_Forward(Node node);
KivoStatus mf_Kivo_Axpy_Forward(Node node);
KivoStatus mf_Kivo_Scale_Forward(Node node);
size_t EltwiseScratchBytes(Node node);  // of Eltwise3D too

// Activations. They may run in place.
KivoStatus mf_Kivo_ReLU_Forward(Node node);
KivoStatus mf_Kivo_ReLU6_Forward(Node node);
KivoStatus mf_Kivo_PReLU_Forward(Node node);
KivoStatus mf_Kivo_Clamp_Forward(Node node);
KivoStatus mf_Kivo_HardSwish_Forward(Node node);
KivoStatus mf_Kivo_Sigmoid_Forward(Node node);
KivoStatus mf_Kivo_TanH_Forward(Node node);

// 1 or 255 in the channels that hold a pixel's maximum, else 0.
KivoStatus mf_Kivo_MaxSelect_Forward(Node node);
size_t MaxSelectScratchBytes(Node node);

// Input 0 where it equals input 1, else 0.
KivoStatus mf_Kivo_EqualSelect_Forward(Node node);

// A copy, and a node that touches no tensor.
KivoStatus mf_Kivo_Identity_Forward(Node node);
KivoStatus mf_Kivo_PassThrough_Forward(Node node);

}  // namespace zeltora::nn
