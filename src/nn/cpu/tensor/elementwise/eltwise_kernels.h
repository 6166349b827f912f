// The kernels of Eltwise, each for one batch item. An input has the output's size, except where a kernel
// broadcasts: then an input of 1 x 1 planes gives one value to each output plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nn/core/layers/common_params.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

inline constexpr uint32_t kMaxEltwiseInputs = 20;

template <class T>
bool IsOneByOne(const PlaneStack<T>& planes) {
  return planes.height == 1 && planes.width == 1;
}

struct EltwiseArgs {
  std::span<const PlaneStack<const float>> inputs;
  PlaneStack<float> output;
  const float* per_channel = nullptr;  // the second operand of the kernels that have one input
};

using EltwiseKernel = KivoStatus (*)(const EltwiseArgs&);

// Inputs are combined in their order. An input with a fraction of the output's channels gives each of its
// channels to a block of them. All float kernels broadcast; those named for it start from 1 or 0, which is
// also what they leave in the padding.
KivoStatus mf_Kivo_EltwiseMUL_Neon_FL(const EltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseMUL_Inp1x1_Neon_FL(const EltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseMULConst_Neon_FL(const EltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseSum_Neon_FL(const EltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseSum_Inp1x1_Neon_FL(const EltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseSumConst_Neon_FL(const EltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseMax_Neon_FL(const EltwiseArgs& args);

struct QuantOperand {
  PlaneStack<const uint8_t> planes;
  uint8_t zero_point = 0;
  int32_t multiplier = 0;  // a product has only the first input's
};

struct QuantEltwiseArgs {
  std::span<const QuantOperand> inputs;
  PlaneStack<uint8_t> output;
  uint8_t output_zero_point = 0;
  int32_t shift = 1;

  // For three inputs or more: AccumulatorBytes, at any alignment. Networks of old writers accumulate in
  // floats.
  void* accumulator = nullptr;
  bool accumulate_floats = false;
};

using QuantEltwiseKernel = KivoStatus (*)(const QuantEltwiseArgs&);

// It holds one row, which stays in the cache while the inputs pass.
constexpr size_t AccumulatorBytes(int width) { return AlignUp(width, 8) * sizeof(int64_t); }

KivoStatus mf_Kivo_EltwiseMUL_Neon_Quant(const QuantEltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseMUL_Inp1x1_Neon_Quant(const QuantEltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseSum_Neon_Quant(const QuantEltwiseArgs& args);

// A kernel as a worker's task, which always succeeds.
KivoStatus mf_Kivo_EltwiseTask_FL(uint32_t, uint32_t, EltwiseKernel kernel, const EltwiseArgs& args);
KivoStatus mf_Kivo_EltwiseTask_Qua(uint32_t, uint32_t, QuantEltwiseKernel kernel,
                                   const QuantEltwiseArgs& args);

}  // namespace zeltora::nn
