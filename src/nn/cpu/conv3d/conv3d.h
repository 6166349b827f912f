// Conv3D: the convolution of five-dimensional tensors (N, C, D, H, W), float32 or uint8, by one of four
// algorithms that the packing of its weights names (nn/cpu/common/weight_layouts.h). Its scratch holds the
// bordered input and the algorithm's working data; the network's writer sizes it with Conv3dScratchBytes.
#pragma once

#include <cstdint>
#include <span>

#include "nn/core/descriptors.h"
#include "nn/core/net_image.h"

namespace zeltora::nn {

std::span<const OpDescriptor> CpuConv3dOperators();

// What a node's Forward needs of its scratch; 0 for a node that it would refuse before it looks.
uint64_t Conv3dScratchBytes(Node node);

}  // namespace zeltora::nn
