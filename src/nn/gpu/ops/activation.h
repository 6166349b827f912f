// The activations: functions of single elements, one kernel each.
#pragma once

#include "nn/core/net_image.h"
#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// ReLU, PReLU and ReLU6 differ only in this bound and in their slopes, constant 0.
struct ReluSettings {
  Field<float> bound;
};
using ReluEnv = SingleKernelEnv<ReluSettings>;

// The Prepare of a kernel that takes input 0, output 0 and their pitches.
KivoStatus PrepareUnary(Node node, PlainEnv& env);

}  // namespace zeltora::nn::gpu
