// Conv: two-dimensional convolution of float32 or uint8 tensors, on plain weights. A layer gets the NEON
// kernel for its window, which reads a bordered copy of the input, or else a plain path.
//
// Its constants are the weights, the bias, and for floats the slopes of a PReLU last. A float layer may take
// its weights from a second input; only floats are activated. Float layers pad with zeros and uint8 kernels
// with the input's zero point, whatever border the node asks for: only the plain uint8 path heeds that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nn/core/descriptors.h"

namespace zeltora::nn {

struct ConvEnv {
  ObjectCode code;
  Field<uint32_t> scratch;
  Ref<TensorRecord> multipliers;  // uint8, per channel: two of the node's constants
  Ref<TensorRecord> shifts;
  Field<uint32_t> scratch_size;  // checked by the plain uint8 path alone
  Reserved<20> reserved;
};
static_assert(sizeof(ConvEnv) == 40 && offsetof(ConvEnv, scratch_size) == 16);

// After the weights and the bias of a uint8 layer that is quantised channel by channel: int32 arrays.
inline constexpr uint32_t kConvMultipliersConstant = 2;
inline constexpr uint32_t kConvShiftsConstant = 3;
inline constexpr uint32_t kConvWeightZeroPointsConstant = 4;

std::span<const OpDescriptor> CpuConvOperators();

KivoStatus mf_Kivo_Conv_Forward(Node node);

// Its two halves, and the scratch that each needs.
KivoStatus mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide(Node node);
KivoStatus mf_Kivo_Conv_Quant_OpEnv_KnlSlide(Node node);
size_t FloatConvScratchBytes(Node node);
size_t QuantConvScratchBytes(Node node);

}  // namespace zeltora::nn
