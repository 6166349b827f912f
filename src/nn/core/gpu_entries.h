// The GPU's entry table. Beyond the CPU's it offers the tensors themselves, external data and partial runs.
// Everything that touches the device lies behind the GPU's graph manager, plan and operators.
#pragma once

#include "nn/core/backend.h"

namespace zeltora::nn {

extern const BackendApiTable kGpuBackendApi;

}  // namespace zeltora::nn
