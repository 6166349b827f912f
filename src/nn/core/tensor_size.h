// How many bytes a tensor's record says that it has. Records come from files: the result saturates instead of
// wrapping, and a negative dim or an alignment below 1 makes it larger than any region.
#pragma once

#include <cstdint>

#include "nn/core/records.h"

namespace zeltora::nn {

// In the workspace, with the padding of rows or planes that its type and layout have.
uint64_t CpuActivationBytes(const TensorRecord& tensor);

// In the ParamBlob. On the CPU packed weights may take more.
uint64_t ConstantBytes(const TensorRecord& tensor, DeviceCode device);

}  // namespace zeltora::nn
