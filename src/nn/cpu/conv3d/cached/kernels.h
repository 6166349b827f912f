// The kernels of the cached convolution. Each computes one batch item, keeps its working data at the start of
// the cache block, and checks nothing: the operator has.
//
// All begin with the border step, which copies a padded input into the border buffer and rewrites the record
// to describe that copy. Only the depthwise kernels go without it, as long as no pad exceeds kMaxRingPad.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeltora::nn {

inline constexpr int kMaxRingPad = 2;

// Rows follow each other. Pitches are from plane to plane.
struct CachedConvArgs {
  const float* input;
  int32_t in_channels, in_height, in_width, in_pitch;
  float* output;
  int32_t out_channels, out_height, out_width, out_pitch;
  const float* weights;
  const float* bias;  // counts with has_bias; may be null all the same
  int32_t has_bias;
  int32_t pad_left, pad_top, pad_right, pad_bottom;
  float act_max;        // the upper bound of the clamping activations
  const float* slopes;  // null: 0
  int32_t act_code;     // a FusedActivation
  void* cache;
  float* border;
};

// Pitches are from row to row. The output's is a multiple of 8, and all of it is written. Input bytes are
// multiplied as they are: the bias accounts for their zero point.
struct CachedConvKernelParamsU8 {
  const uint8_t* pucInData;
  int32_t iInCh, iInH, iInW, iInPitch, iInChStride;
  uint8_t* pucOutData;
  int32_t iOutCh, iOutH, iOutW, iOutPitch, iOutChStride;
  int32_t iBiasFlag;
  const uint8_t* pucWeight;
  const int32_t* piBias;
  uint8_t ucWeightZeroPoint, ucOutZeroPoint, ucInZeroPoint;
  int32_t iMultiplier, iShift;
  int32_t iPadLeft, iPadTop, iPadRight, iPadBottom;
  uint8_t ucPadValue;
  uint8_t* pucCache;
  uint8_t* pucBorderBuf;
};
using CachedConvArgsU8 = CachedConvKernelParamsU8;

// The border steps. A bordered float plane is padded to a multiple of 4 values, a row of bytes to one of 8.
inline constexpr int kBorderPlaneAlign = 4;
inline constexpr int kByteRowAlign = 8;
void mf_Kivo_ConvCached_FillRows_FL(CachedConvArgs* args);
void mf_Kivo_ConvCached_MakeBorder_U8(CachedConvKernelParamsU8* params);

void mf_Kivo_ConvCached_DW3x3s1_Neon_FL(CachedConvArgs* args);
void mf_Kivo_ConvCached_DW3x3s2_Neon_FL(CachedConvArgs* args);
void mf_Kivo_ConvCached_1x1s1_Neon_FL(CachedConvArgs* args);
void mf_Kivo_ConvCached_3x3s1_Neon_FL(CachedConvArgs* args);
void mf_Kivo_ConvCached_3x3s2_Neon_FL(CachedConvArgs* args);
void mf_Kivo_ConvCached_3x3s1_Winograd_Neon_FL(CachedConvArgs* args);

void mf_Kivo_ConvCached_DW3x3s1_Neon_U8(CachedConvKernelParamsU8* params);
void mf_Kivo_ConvCached_DW3x3s2_Neon_U8(CachedConvKernelParamsU8* params);
void mf_Kivo_ConvCached_1x1s1_Neon_U8(CachedConvKernelParamsU8* params);
void mf_Kivo_ConvCached_3x3s1_Neon_U8(CachedConvKernelParamsU8* params);
void mf_Kivo_ConvCached_3x3s2_Neon_U8(CachedConvKernelParamsU8* params);
void mf_Kivo_ConvCached_3x3s1_Winograd_Neon_U8(CachedConvKernelParamsU8* params);

// The 1 x 1 kernels stage blocks of pixels that fit the processor's caches, but never less than one panel.
inline constexpr int kPanelPixels = 24;
int PointwisePixelBlock(int in_channels, int out_channels, int pixels, int element_size);

}  // namespace zeltora::nn
