// Slice, ShuffleChannelConcat, StridedSlice, Crop and the two padding operators.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// One kernel for each output after the first.
struct SliceEnv {
  static constexpr size_t kMaxOutputs = 19;

  ObjectCode code;
  KernelSlot steps[kMaxOutputs - 1];
  Reserved<32> reserved;

  auto parts() { return std::tie(steps); }
};
static_assert(sizeof(SliceEnv) == 1332);

// Joins along the channels so that they alternate, one input at a time. Constant 0 holds the slopes of the
// activation, which only the last step applies.
struct ShuffleChannelConcatEnv {
  ObjectCode code;
  OperandChain chain;
  Activation activation;
  Reserved<128> reserved;

  auto parts() { return std::tie(chain); }
};
static_assert(offsetof(ShuffleChannelConcatEnv, activation) == 1204 &&
              sizeof(ShuffleChannelConcatEnv) == 1340);

}  // namespace zeltora::nn::gpu
