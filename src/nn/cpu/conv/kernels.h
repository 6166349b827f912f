// The NEON kernels of Conv. Each is made for one window and trusts its record. Its input is bordered already,
// and it applies no activation. A depthwise kernel (DW) gets a whole batch item, any other one group of it.
#pragma once

#include <cstdint>

namespace zeltora::nn {

// A WPitch is the distance of rows in floats, which a tensor's alignment may set apart from its width; a
// Pitch is that of planes. Weights are [output][input][row][column].
struct ConvKernelArgs {
  const float* pfInImgData = nullptr;
  int32_t iInCh = 0;
  int32_t iInH = 0;
  int32_t iInW = 0;
  int32_t iInWPitch = 0;
  int32_t iInPitch = 0;
  float* pfOutImgData = nullptr;
  int32_t iOutCh = 0;
  int32_t iOutH = 0;
  int32_t iOutW = 0;
  int32_t iOutWPitch = 0;
  int32_t iOutPitch = 0;
  const float* pfWeight = nullptr;
  const float* pfBias = nullptr;
  int32_t iBiasFlag = 0;  // only 1 adds the bias
};

// A WPitch is the distance of rows, and may be any. The input's zero point is part of the bias.
struct QuantConvKernelArgs {
  const uint8_t* pu8InImgData = nullptr;
  int32_t iInCh = 0;
  int32_t iInH = 0;
  int32_t iInW = 0;
  int32_t iInWPitch = 0;
  int32_t iInPitch = 0;
  uint8_t* pu8OutImgData = nullptr;
  int32_t iOutCh = 0;
  int32_t iOutH = 0;
  int32_t iOutW = 0;
  int32_t iOutWPitch = 0;
  int32_t iOutPitch = 0;
  int32_t iBiasFlag = 0;
  const uint8_t* pu8Weight = nullptr;
  const int32_t* pi32Bias = nullptr;  // or none
  uint8_t u8OutZeroPoint = 0;
  const int32_t* pi32Multiplier = nullptr;
  const int32_t* pi32Shift = nullptr;
  const int32_t* pi32WeightZeroPoint = nullptr;
  int32_t* pi32AccBuf = nullptr;  // room for two planes of sums, which no kernel needs at present
  int32_t iPerChannel = 0;        // 1: the three arrays above have an entry for each channel; else one
};

using ConvKernel = void(const ConvKernelArgs&);
using QuantConvKernel = void(const QuantConvKernelArgs&);

ConvKernel mf_Kivo_ConvDW2x2s1_Neon_FL, mf_Kivo_ConvDW3x3s1_Neon_FL, mf_Kivo_ConvDW3x3s1d2_Neon_FL,
    mf_Kivo_ConvDW3x3s1d4_Neon_FL, mf_Kivo_ConvDW3x3s2_Neon_FL, mf_Kivo_ConvDW5x5s1_Neon_FL,
    mf_Kivo_ConvDW5x5s2_Neon_FL, mf_Kivo_ConvDW7x6s1_Neon_FL, mf_Kivo_ConvDW7x7s1_Neon_FL,
    mf_Kivo_ConvDW7x7s2_Neon_FL;

ConvKernel mf_Kivo_Conv1x1s1_Neon_FL, mf_Kivo_Conv1x1s2_Neon_FL, mf_Kivo_Conv1x3s1_Neon_FL,
    mf_Kivo_Conv1x5s1_Neon_FL, mf_Kivo_Conv1x7s1_Neon_FL, mf_Kivo_Conv2x2s1_Neon_FL,
    mf_Kivo_Conv2x2s2_Neon_FL, mf_Kivo_Conv3x1s1_Neon_FL, mf_Kivo_Conv5x1s1_Neon_FL,
    mf_Kivo_Conv7x1s1_Neon_FL, mf_Kivo_Conv3x3s1_Neon_FL, mf_Kivo_Conv3x3s1d2_Neon_FL,
    mf_Kivo_Conv3x3s1d4_Neon_FL, mf_Kivo_Conv3x3s1d8_Neon_FL, mf_Kivo_Conv3x3s1d16_Neon_FL,
    mf_Kivo_Conv3x3s2_Neon_FL, mf_Kivo_Conv4x4s4_Neon_FL, mf_Kivo_Conv5x5s1_Neon_FL,
    mf_Kivo_Conv5x5s2_Neon_FL, mf_Kivo_Conv5x5s3_Neon_FL, mf_Kivo_Conv7x7s1_Neon_FL,
    mf_Kivo_Conv7x7s2_Neon_FL, mf_Kivo_Conv7x7s3_Neon_FL, mf_Kivo_Conv9x9s1_Neon_FL;

QuantConvKernel mf_Kivo_ConvDW3x3s1_Neon_Quant, mf_Kivo_ConvDW3x3s2_Neon_Quant,
    mf_Kivo_ConvDW7x7s1_Neon_Quant;

QuantConvKernel mf_Kivo_Conv1x1s1_Neon_Quant, mf_Kivo_Conv1x1s2_Neon_Quant, mf_Kivo_Conv1x3s1_Neon_Quant,
    mf_Kivo_Conv1x5s1_Neon_Quant, mf_Kivo_Conv1x7s1_Neon_Quant, mf_Kivo_Conv2x2s1_Neon_Quant,
    mf_Kivo_Conv3x1s1_Neon_Quant, mf_Kivo_Conv5x1s1_Neon_Quant, mf_Kivo_Conv7x1s1_Neon_Quant,
    mf_Kivo_Conv3x3s1_Neon_Quant, mf_Kivo_Conv3x3s1d2_Neon_Quant, mf_Kivo_Conv3x3s1d4_Neon_Quant,
    mf_Kivo_Conv3x3s1d8_Neon_Quant, mf_Kivo_Conv3x3s2_Neon_Quant, mf_Kivo_Conv4x4s4_Neon_Quant,
    mf_Kivo_Conv5x5s1_Neon_Quant, mf_Kivo_Conv5x5s2_Neon_Quant, mf_Kivo_Conv7x7s1_Neon_Quant,
    mf_Kivo_Conv7x7s2_Neon_Quant, mf_Kivo_Conv7x7s3_Neon_Quant;

}  // namespace zeltora::nn
