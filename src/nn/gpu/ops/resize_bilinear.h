// Bilinear resizing, and what the other resizing operators share with it.
#pragma once

#include <array>

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

using ResizeEnv = SingleKernelEnv<Reserved<4>, 212>;

// The input distance between neighbouring outputs, along x and y.
std::array<float, 2> ResizeScales(const Dims& in, const Dims& out, bool align_corners);

}  // namespace zeltora::nn::gpu
