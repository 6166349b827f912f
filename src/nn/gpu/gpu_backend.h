// The GPU backend runs a network through OpenCL, which it loads at run time.
//
//   opencl/    the library, the device, programs, kernels and memory objects; knows nothing of networks
//   (here)     graph manager, memory plan, transfers and the frame of the operators
//   ops/       the operators, a family to a file, each with the table of its kernels
//   kernels/   the OpenCL C
#pragma once

#include <vector>

#include "nn/core/registry.h"
#include "nn/gpu/kernel_table.h"

namespace zeltora::nn::gpu {

// The operators, the memory plan and the graph manager. Asking for them registers the kernels.
EnginePart GpuPart();

// Fills the KernelBinaryRegistry, once.
void KernelBinaryRegistry_Init();

std::vector<KernelRow> AllKernels();

}  // namespace zeltora::nn::gpu
