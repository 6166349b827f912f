// ReLU, ReLU6 and PReLU: the kernels of those operators, and the rule by which other operators apply them to
// their own float32 output.
#pragma once

#include <cstdint>

#include "base/neon.h"
#include "nn/core/layers/common_params.h"
#include "nn/core/net_image.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

// For kernels that activate their sums before they store them. A NaN comes through.
ZELTORA_ALWAYS_INLINE float32x4_t ReluLanes(float32x4_t x) { return vmaxq_f32(x, vdupq_n_f32(0)); }
ZELTORA_ALWAYS_INLINE float32x4_t Relu6Lanes(float32x4_t x) {
  return vminq_f32(ReluLanes(x), vdupq_n_f32(6));
}
ZELTORA_ALWAYS_INLINE float32x4_t PreluLanes(float32x4_t x, float32x4_t slope) {
  return vbslq_f32(vcleq_f32(x, vdupq_n_f32(0)), vmulq_f32(x, slope), x);
}

enum class ActivationMode : int32_t { kRelu = 0, kPrelu = 2, kRelu6 = 3 };

// One batch item each. Input and output may be the same data.
struct ReluArgs {
  PlaneStack<const float> input;
  PlaneStack<float> output;
  ActivationMode mode = ActivationMode::kRelu;
  const float* slopes = nullptr;
  int32_t slope_count = 0;  // 1, or one for each channel
};

struct QuantReluArgs {
  PlaneStack<const uint8_t> input;
  PlaneStack<uint8_t> output;  // of the input's size
  float input_scale = 1;
  uint8_t input_zero_point = 0;
  float output_scale = 1;
  uint8_t output_zero_point = 0;
  ActivationMode mode = ActivationMode::kRelu;  // not kRelu6

  // PReLU: values below the zero point are multiplied by their channel's slope, the others by `multiplier`.
  const int32_t* slopes = nullptr;
  int32_t shift = 0;  // 1 .. 63
  int32_t multiplier = 0;
};

// The padding that both planes have passes through too, so that every vector is whole.
KivoStatus mf_Kivo_Relu_Neon_FL(const ReluArgs& args);

// Leaves the padding of rows alone.
KivoStatus mf_Kivo_Relu_Neon_Quant(const QuantReluArgs& args);

// Activates one batch item in place. kNone counts as an unknown code here: kBadArgument, the item unchanged.
KivoStatus mf_Kivo_Neon_Relu_For_NonReluOp_FL(PlaneStack<float> item, const float* slopes,
                                              FusedActivation code);

// The node's last constant; null when there is none with a value for each of `channels`.
const float* FusedSlopes(Node node, int channels);

// What an operator calls when it has written an item: nothing for kNone, else the above with the FusedSlopes.
KivoStatus ApplyFusedActivation(Node node, FusedActivation code, PlaneStack<float> item);

}  // namespace zeltora::nn
