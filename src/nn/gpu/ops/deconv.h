// Transposed convolution, with the constants of Conv. The kernel makes the full result, from which a second
// one cuts the output's window, or which it pads. Two common shapes have their window built in.
#pragma once

#include <string_view>

#include "nn/core/layers/layers.h"
#include "nn/gpu/op_env.h"
#include "nn/gpu/ops/padding_stage.h"

namespace zeltora::nn::gpu {

struct Margins {
  Field<int32_t> top, left, bottom, right;

  Border border() const { return {left, right, top, bottom}; }
};

struct DeconvEnv {
  ObjectCode code;
  KernelSlot kernel;
  KernelSlot padding_kernel;
  Stage padded;
  Margins input_pads;
  KernelSlot window_kernel;
  Stage full;  // not enabled: the kernel writes the output itself
  Activation activation;
  Reserved<4> reserved0;
  Margins excess;  // of the full result over the output; negative where the output is larger
  Reserved<108> reserved1;

  auto parts() { return std::tie(padding_kernel, padded, kernel, full, window_kernel); }
};
static_assert(offsetof(DeconvEnv, input_pads) == 268 && offsetof(DeconvEnv, full) == 356 &&
              offsetof(DeconvEnv, activation) == 476 && offsetof(DeconvEnv, excess) == 488 &&
              sizeof(DeconvEnv) == 612);

// "_p1x1" or "_p1x1x1x1" where a kernel of this shape drops the first row and column itself, else empty.
std::string_view BuiltInWindow(const ConvGeometry& conv, const Margins& excess);

}  // namespace zeltora::nn::gpu
