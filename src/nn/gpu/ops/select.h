// The operators that pick or combine values along an axis: ArgMax and ArgMin, TopK, MaxSelect,
// EqualSelect and Reduction.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// What a Reduction combines.
enum class ReductionKind : int32_t {
  kPlane = 0,     // the H x W x D values of each channel
  kChannels = 1,  // the channels of each element
};

struct ReductionSettings {
  Field<ReductionKind> kind;
  Field<float> factor;  // a mean's reciprocal count; Prepare sets it
};
using ReductionEnv = SingleKernelEnv<ReductionSettings>;

// TopK finds one value of every line in each of k passes. `found` keeps, for each line, the values and
// indices found so far: a buffer of 2 k floats a line.
struct TopKEnv {
  ObjectCode code;
  KernelSlot kernel;
  OwnedTensor found;
  Reserved<128> reserved;

  auto parts() { return std::tie(kernel, found); }
};
static_assert(offsetof(TopKEnv, found) == 76 && sizeof(TopKEnv) == 316);

}  // namespace zeltora::nn::gpu
