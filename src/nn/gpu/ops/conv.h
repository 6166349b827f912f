// The direct convolutions. Each shape has a kernel of its own, named after it. Constants 0, 1 and 2 are the
// weights, the bias and the slopes of the activation.
#pragma once

#include <string>

#include "nn/core/layers/layers.h"
#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// Conv and Conv3D.
struct ConvEnv {
  ObjectCode code;
  KernelSlot kernel;
  KernelSlot padding_kernel;
  Stage padded;
  Activation activation;
  Field<uint32_t> depthwise;  // Conv: 1 takes the depthwise kernel that has the pads built in
  Reserved<124> reserved;

  auto parts() { return std::tie(padding_kernel, padded, kernel); }
};
static_assert(offsetof(ConvEnv, padded) == 148 && offsetof(ConvEnv, activation) == 268 &&
              offsetof(ConvEnv, depthwise) == 276 && sizeof(ConvEnv) == 404);

// The weights are input 1, and are laid out anew in every run. Constants 0 and 1 are bias and slopes.
struct DynamicConvEnv {
  ObjectCode code;
  KernelSlot kernel;
  KernelSlot padding_kernel;
  KernelSlot weights_kernel;
  Stage padded;
  OwnedTensor weights;  // W taps, H input channels, C output channels
  Reserved<4> reserved0;
  Field<uint32_t> depthwise;
  Activation activation;
  Reserved<128> reserved1;

  auto parts() { return std::tie(padding_kernel, padded, weights_kernel, weights, kernel); }
};
static_assert(offsetof(DynamicConvEnv, padded) == 220 && offsetof(DynamicConvEnv, weights) == 340 &&
              offsetof(DynamicConvEnv, depthwise) == 456 && sizeof(DynamicConvEnv) == 596);

// "_k3x3_s1x1_d1x1".
std::string WindowName(const ConvGeometry& conv);
std::string ConvKernelName(const ConvGeometry& conv, bool depthwise);

// What a two-dimensional convolution, plain or transposed, works on.
struct ConvOperands {
  const TensorRecord& in;
  const TensorRecord& out;
  const TensorRecord* weights;  // null: kBadArgument
  uint32_t bias_constant = 1;   // the slopes follow it
};
KivoStatus BindConv(KernelSlot& kernel, Node node, const ConvOperands& operands,
                    const Activation& activation);

// Whether the node's weights, constant 0 unless given, hold `taps` values for each output channel and each
// input channel of a group.
bool HasConvWeights(Node node, int32_t group, int64_t taps, const TensorRecord* weights);
bool HasConvWeights(Node node, int32_t group, int64_t taps);
inline int64_t TapsOf(const ConvGeometry& conv) { return int64_t{conv.kernel_h} * conv.kernel_w; }

}  // namespace zeltora::nn::gpu
