// The operators that move data between a caller's buffers and a CPU network. They change pitches and the
// order of channels, but no value. Where a buffer has the geometry of its tensor, the network uses the buffer
// itself.
#pragma once

#include <span>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

// Input and Output.
std::span<const OpDescriptor> CpuIoOperators();

// The plan has made room for an input's stored dims and no more. Creation notes them, and preparation refuses
// a caller's larger ones with kShapeMismatch.
KivoStatus KeepPlannedDims(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node, Ref<MemoryPlan> plan);
KivoStatus mf_Kivo_Input_Prepare(Node node);

// Bytes may go into a float32 tensor. A binding lasts until the next run.
KivoStatus Input_OpEnv_Neon(Node node);

// Lets an unfixPoint node write straight into the caller's buffer, until the network is prepared again.
KivoStatus mf_Kivo_Output_Prepare(Node node);
KivoStatus Output_OpEnv_Neon(Node node);

}  // namespace zeltora::nn
