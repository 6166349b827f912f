// The fully connected layer, the matrix product and a one-layer LSTM. The scalar and the block value in their
// OpEnvs are the fused activation's bound and switch; the fully connected layer's constant 2 holds its
// slopes.
#pragma once

#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// What an output sums over.
enum class InnerProductAxes : int32_t { kChw = 0, kC = 1, kW = 2 };

struct InnerProductSettings {
  Field<InnerProductAxes> axes;
  Field<uint32_t> activate;
  Field<float> bound;
};
using InnerProductEnv = SingleKernelEnv<InnerProductSettings, 212>;

struct MatMulEnv {
  ObjectCode code;
  KernelSlot kernel;
  Reserved<192> reserved0;
  Field<int32_t> kind;  // 0 is the only one
  Field<uint32_t> activate;
  Field<float> bound;
  Reserved<124> reserved1;
};
static_assert(offsetof(MatMulEnv, kind) == 268 && sizeof(MatMulEnv) == 404);

// Constants: the input weights (a row for each of the four gates of every unit), the recurrent weights and
// the bias. `gates` holds the input's projection for all time steps; the operator owns the gates of the
// current step and the cell state.
struct LstmEnv {
  ObjectCode code;
  KernelSlot steps[3];
  ScratchTensor gates;
  OwnedTensor current;
  OwnedTensor cells;
  BlockIndex gates_block;
  Reserved<124> reserved;

  auto parts() { return std::tie(steps, gates, current, cells, gates_block); }
};
static_assert(offsetof(LstmEnv, gates) == 220 && offsetof(LstmEnv, current) == 332 &&
              offsetof(LstmEnv, cells) == 444 && offsetof(LstmEnv, gates_block) == 556 &&
              sizeof(LstmEnv) == 684);

}  // namespace zeltora::nn::gpu
