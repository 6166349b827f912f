// The CPU operators that reduce windows to their maximum or average, and the one that undoes a maximum.
#pragma once

#include <cstddef>
#include <span>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

std::span<const OpDescriptor> CpuPoolingOperators();

// A float maximum with a second output also writes where in its plane each maximum lay.
KivoStatus mf_Kivo_Pooling_Forward(Node node);
size_t PoolingScratchBytes(Node node);

KivoStatus mf_Kivo_Pooling3D_Forward(Node node);
size_t Pooling3dScratchBytes(Node node);

// Puts each value of input 0 where input 1 says, and zeros elsewhere.
KivoStatus mf_Kivo_Unpooling_Forward(Node node);

}  // namespace zeltora::nn
