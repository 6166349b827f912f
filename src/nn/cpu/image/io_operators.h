// The operators that move data between a caller's buffers and a CPU network. They change pitches and the
// order of channels, but no value. Where a buffer has the geometry of its tensor, the network uses the buffer
// itself.
#pragma once

#include <span>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

// Input and Output.
std::span<const OpDescriptor> CpuIoOperators();

// Bytes may go into a float32 tensor. A binding lasts until the next run.
KivoStatus Input_OpEnv_Neon(Node node);

// Lets an unfixPoint node write straight into the caller's buffer, until the network is prepared again.
KivoStatus mf_Kivo_Output_Prepare(Node node);
KivoStatus Output_OpEnv_Neon(Node node);

}  // namespace zeltora::nn
