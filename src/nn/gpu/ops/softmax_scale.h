// Softmax along one axis, Scale and its two twins, and the normalisations across channels.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// Rows this wide or wider are shared by a work-group.
inline constexpr int32_t kGroupedSoftmaxWidth = 96;

enum class SoftmaxWidthMode : int32_t { kPerItem = 0, kGrouped = 3 };

struct SoftmaxSettings {
  Field<SoftmaxWidthMode> width_mode;  // Create chooses kGrouped for wide rows
};
using SoftmaxEnv = SingleKernelEnv<SoftmaxSettings>;

// Constant 2 holds the activation's slopes.
struct ScaleSettings {
  Field<uint32_t> activate;
  Field<float> bound;
  Field<uint32_t> elementwise;  // constants 0 and 1 have a value for each element of the output
};
using ScaleEnv = SingleKernelEnv<ScaleSettings>;
// The twins always take three constants and only per-channel ones.
using ScaleTwinEnv = SingleKernelEnv<ScaleSettings, 212>;

// Divides by the channel maximum into T, then by the channel sum of T.
struct MaxSelectNormEnv {
  ObjectCode code;
  KernelSlot steps[2];
  ScratchTensor ratios;
  BlockIndex block;
  Reserved<124> reserved;

  auto parts() { return std::tie(steps, ratios, block); }
};
static_assert(offsetof(ScaleEnv, settings) == 76 && sizeof(ScaleTwinEnv) == 212);
static_assert(offsetof(MaxSelectNormEnv, ratios) == 148 && offsetof(MaxSelectNormEnv, block) == 260 &&
              sizeof(MaxSelectNormEnv) == 388);

}  // namespace zeltora::nn::gpu
