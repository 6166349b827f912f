// Product, sum or maximum of up to eight inputs. Each step joins what has been computed so far with the next
// input, of which the last step may broadcast either. Constant 0 holds the slopes of the activation.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// What the smaller operand of a step is.
enum class EltwiseMode : uint32_t {
  kMatrix = 0,  // whole planes; each may serve several channels in a row, or all depths of one channel
  kVector = 1,  // a value for each channel
  kScalar = 2,
};

struct EltwiseEnv {
  ObjectCode code;
  OperandChain chain;
  Field<EltwiseMode> modes[OperandChain::kMaxSteps];
  Activation activation;
  Reserved<124> reserved;

  auto parts() { return std::tie(chain); }
};
static_assert(offsetof(EltwiseEnv, modes) == 1204 && offsetof(EltwiseEnv, activation) == 1232 &&
              sizeof(EltwiseEnv) == 1364);

// Whether the last step treats every depth of a channel as a channel of its own, each with its own slope.
bool FoldsDepth(EltwiseMode mode, const Dims& first, const Dims& second);

}  // namespace zeltora::nn::gpu
