// Prepares a Conv3D layer for the CPU: chooses the packing of its weights unless one was asked for, takes the
// input's zero point out of a uint8 bias where the kernels need that, and packs.
#pragma once

#include "netwriter/cpu/recipes.h"

namespace zeltora::nn::writer {

// Plain weights of a layer of `groups` in one of Conv3D's four layouts. Those but the blocks span every input
// channel: the weights of other groups are zeros (uint8: the zero point).
Constant PackForConv3d(const Constant& plain, LayoutCode layout, int groups);

void PrepareConv3d(CpuLayer& cpu);

}  // namespace zeltora::nn::writer
