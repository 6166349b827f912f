// The library's kernels are OpenCL C, compiled on the device when a network first needs them. A few source
// files make all of them: a row of a table names a kernel, its file and the macros that specialise it.
#pragma once

#include <cstdint>
#include <string_view>

#include "nn/gpu/opencl/kernel_registry.h"

namespace zeltora::nn::gpu {

struct KernelRow {
  // Its fields "_k3x5", "_s2x2" and "_d1x1" define KERNEL_H and KERNEL_W, STRIDE_* and DILATION_*; with three
  // numbers, *_D as well.
  std::string_view name;
  std::string_view source;   // from nn/gpu/kernels/<file>.cl.h
  std::string_view defines;  // "NAME" or "NAME=value", separated by spaces
  WorkTile tile = {4};
  int32_t second_tile_h = 0;  // the program has a second kernel, whose tile differs in this
};

// The row's program for float32 or float16 tensors.
StringPack ProgramOf(const KernelRow& row, bool half);

// Registers both for every GPU that they are meant for.
void RegisterKernel(const KernelRow& row);

}  // namespace zeltora::nn::gpu
