// The GPU's graph manager: holds the OpenCL runtime for a network, moves its constants into GPU memory and
// mirrors its external data block in a buffer.
#pragma once

#include "nn/core/backend.h"
#include "nn/gpu/opencl/memory.h"

namespace zeltora::nn::gpu {

extern const GraphManagerTable kGpuGraphManager;

// Where, inside the block, the pointer to its buffer is kept.
Field<OclData*>& ExternalBufferOf(ExternalDataBlock& block);

// How a constant lies in the ParamBlob: `n` planes of `h` rows of `w` elements. Planar layouts state their
// pitches. In the others a row is one kernel and a plane one output channel, each rounded up to a granule.
BlockLayout HostLayoutOf(const TensorRecord& constant);

}  // namespace zeltora::nn::gpu
