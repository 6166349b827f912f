// The cached convolution: 3 x 3 and 1 x 1 kernels that stream their input through the network's CacheTensor,
// a block small enough to stay in the processor's cache, and read weights that the writer has packed for
// them.
#pragma once

#include <span>

#include "nn/core/descriptors.h"
#include "nn/cpu/conv3d/cached/kernels.h"

namespace zeltora::nn {

std::span<const OpDescriptor> CpuCachedConvOperators();

// Call `kernel` for each batch item of a node that has passed the operator's checks: once for a depthwise
// node, else once for each group.
KivoStatus mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide_Cache(Node node, void (*kernel)(CachedConvArgs*));
KivoStatus mf_Kivo_Conv_U8_OpEnv_KnlSlide_Cache(Node node, void (*kernel)(CachedConvKernelParamsU8*));

}  // namespace zeltora::nn
