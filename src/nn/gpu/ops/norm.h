// Instance, group and layer normalisation, and MadIn, which multiplies and adds after normalising. Each runs
// two kernels: the first writes the mean and the reciprocal deviation of every group into two buffers of the
// operator, the second normalises with them.
//
// InstanceNorm and MadIn can take their statistics from a caller's block instead: once bound to it, the
// buffers are views into it, and while the block's mode asks for no new statistics the first kernel does not
// run.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// The statistics, `mean` and `deviation`, are buffers of the tensors' type with one value for each group or
// row: that count stands in their dims.w and in their align.n.

// InstanceNorm and GroupNorm.
struct InstanceNormEnv {
  ObjectCode code;
  KernelSlot statistics_kernel;
  KernelSlot normalise_kernel;
  Reserved<144> reserved0;
  OwnedTensor mean;
  Reserved<224> reserved1;
  OwnedTensor deviation;
  Reserved<8> reserved2;
  Activation activation;                         // with the node's last constant as slopes
  Field<int32_t> mean_origin, deviation_origin;  // bytes into the caller's block
  Field<uint32_t> rebound;                       // run time: the statistics are views into that block
  Reserved<108> reserved3;

  auto parts() { return std::tie(statistics_kernel, normalise_kernel, mean, deviation); }
};
static_assert(offsetof(InstanceNormEnv, mean) == 292 && offsetof(InstanceNormEnv, deviation) == 628 &&
              offsetof(InstanceNormEnv, activation) == 748 && offsetof(InstanceNormEnv, mean_origin) == 756 &&
              sizeof(InstanceNormEnv) == 876);

struct LayerNormEnv {
  ObjectCode code;
  KernelSlot statistics_kernel;
  KernelSlot normalise_kernel;
  OwnedTensor mean;
  OwnedTensor deviation;
  Activation activation;
  Field<int32_t> groups;  // of a batch item, when the node normalises whole planes
  Reserved<124> reserved;

  auto parts() { return std::tie(statistics_kernel, normalise_kernel, mean, deviation); }
};
static_assert(offsetof(LayerNormEnv, mean) == 148 && offsetof(LayerNormEnv, activation) == 372 &&
              sizeof(LayerNormEnv) == 508);

struct MadInEnv {
  ObjectCode code;
  KernelSlot statistics_kernel;
  KernelSlot normalise_kernel;
  OwnedTensor mean;
  OwnedTensor deviation;
  Field<int32_t> mean_origin, deviation_origin;
  Field<float> bound;
  Field<uint32_t> activate;
  Field<uint32_t> rebound;
  Reserved<124> reserved;

  auto parts() { return std::tie(statistics_kernel, normalise_kernel, mean, deviation); }
};
static_assert(offsetof(MadInEnv, mean_origin) == 372 && offsetof(MadInEnv, bound) == 380 &&
              sizeof(MadInEnv) == 516);

}  // namespace zeltora::nn::gpu
