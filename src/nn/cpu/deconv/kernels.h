// The NEON kernels of DeConv. A kernel computes one group's full result, (H - 1) * s + k rows by
// (W - 1) * s + k columns, from the bias; the output may be larger, and what lies beyond the full result
// keeps the bias. It trusts its record, checks nothing and applies no activation.
//
// Weights are [output][input][row][column] for every stride: tap (ky, kx) carries input pixel (y, x) to
// output pixel (y * s + ky, x * s + kx). The stride-1 kernels gather over a bordered copy of the input with
// the kernel turned round.
#pragma once

#include <cstdint>

#include "nn/core/codes.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

// A WPitch is the distance of rows in floats, which a tensor's alignment may set apart from its width; a
// Pitch is that of planes.
struct DeConvKernelArgs {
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
  const float* pfBias = nullptr;  // read when iBiasFlag is 1
  int32_t iBiasFlag = 0;
  float* pfInData_bordered = nullptr;  // the stride-1 kernels' copy: see FloatBorderedPitch
};

// A WPitch is the distance of rows in bytes, a Pitch that of planes. Sums are of (x - zI) * (w - zW).
struct QuantDeConvKernelArgs {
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
  uint8_t u8WeightZeroPoint = 0;
  uint8_t u8InZeroPoint = 0;
  uint8_t u8OutZeroPoint = 0;
  int32_t iMultiplier = 0;
  int32_t iShift = 0;                     // 1 .. 63
  int32_t* pi32AccBuf = nullptr;          // QuantAccumulatorBytes
  uint8_t* pu8InData_bordered = nullptr;  // the stride-1 kernels keep room for a copy, which they do not need
};

// They return 0, or a stride-1 kernel the failure of its bordered copy.
using DeConvKernel = KivoStatus(const DeConvKernelArgs&);
using QuantDeConvKernel = KivoStatus(const QuantDeConvKernelArgs&);

DeConvKernel mf_Kivo_DeConv2x2s2_Neon_FL, mf_Kivo_DeConv3x3s2_Neon_FL,
    mf_Kivo_DeConv3x3s1_Neon_assembly_FL_64, mf_Kivo_DeConv4x4s4_Neon_FL, mf_Kivo_DeConv4x4s2_Neon_FL,
    mf_Kivo_DeConv4x4s1_Neon_FL, mf_Kivo_DeConv8x8s8_Neon_FL;

QuantDeConvKernel mf_Kivo_DeConv4x4s4_Neon_Quant, mf_Kivo_DeConv4x4s2_Neon_Quant,
    mf_Kivo_DeConv4x4s1_Neon_Quant, mf_Kivo_DeConv3x3s2_Neon_Quant, mf_Kivo_DeConv3x3s1_Neon_Quant,
    mf_Kivo_DeConv2x2s2_Neon_Quant;

// A square window of dilation 1 with equal strides, for which there is a kernel.
struct DeconvKernelWindow {
  int size = 0;
  int stride = 0;

  // The border of a stride-1 kernel's bordered copy; 0 for a strided one.
  int border() const { return stride == 1 ? size - 1 : 0; }
};

template <class Kernel>
struct DeconvKernelChoice {
  Kernel* kernel = nullptr;
  DeconvKernelWindow window;

  explicit operator bool() const { return kernel != nullptr; }
};

// Kernels exist for windows square in size and stride, of dilation 1; the rest go the plain ways.
DeconvKernelChoice<DeConvKernel> ChooseFloatDeconvKernel(int kernel_h, int kernel_w, int stride_h,
                                                         int stride_w, int dilation_h, int dilation_w);
DeconvKernelChoice<QuantDeConvKernel> ChooseQuantDeconvKernel(int kernel_h, int kernel_w, int stride_h,
                                                              int stride_w, int dilation_h, int dilation_w);

// The floats between planes of a float stride-1 kernel's bordered copy.
constexpr ptrdiff_t FloatBorderedPitch(int height, int width, int border) {
  return AlignUp(ptrdiff_t{height + 2 * border} * (width + 2 * border), 4);
}

// A uint8 kernel's work planes: sums for an output plane of `out_pitch` bytes, with room for a vector beyond.
constexpr size_t QuantAccumulatorBytes(ptrdiff_t out_pitch, int stride) {
  return (stride == 1 ? 8 : 4) * static_cast<size_t>(out_pitch) + 32;
}

}  // namespace zeltora::nn
