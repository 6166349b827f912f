// Input and Output move the caller's buffers to and from the network's tensors. The host changes pitches and
// channel order; a kernel changes the element type, by way of a staging object of the caller's type.
// Output's download is where a run waits for the GPU.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

struct IoEnv {
  ObjectCode code;
  KernelSlot conversion;
  OwnedTensor staging;  // its dims are the largest that the caller may give
  HostBlock planar;     // an interleaved buffer in planar order
  PartsFlag converts;   // the kernel and the staging object exist
  Reserved<120> reserved;

  auto parts() { return std::tie(conversion, staging, planar, converts); }
};
static_assert(offsetof(IoEnv, staging) == 76 && offsetof(IoEnv, planar) == 188 &&
              offsetof(IoEnv, converts) == 200 && sizeof(IoEnv) == 324);

}  // namespace zeltora::nn::gpu
