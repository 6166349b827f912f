// Concatenation along N, C or H, with one kernel for each source after the first. The node's last constant
// holds a slope for each output channel; of two constants the first is a further source.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

struct ConcatEnv {
  ObjectCode code;
  KernelSlot steps[16];
  Reserved<48> reserved0;
  Activation activation;
  Field<uint32_t> appends_constant;
  Field<uint32_t> source_count;  // run time
  Reserved<120> reserved1;

  auto parts() { return std::tie(steps); }
};
static_assert(offsetof(ConcatEnv, activation) == 1204 && sizeof(ConcatEnv) == 1340);

}  // namespace zeltora::nn::gpu
