// The uint8 kernels scatter every pixel into an int32 work plane, one input channel after another, and then
// requantise the plane with the bias into the output. The sums are exact modulo 2^32, so the order of the
// terms is free; stride 1 therefore scatters as well and leaves the bordered copy's room unused.
#include <cstring>

#include "base/neon.h"
#include "base/numeric.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/deconv/kernels.h"

namespace zeltora::nn {
namespace {

constexpr int kMaxTaps = 16;

ZELTORA_ALWAYS_INLINE int16x8_t Centred(uint8x8_t bytes, int16x8_t zero_point) {
  return vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(bytes)), zero_point);
}

// Eight pixels at stride 1: each kernel column adds to a run of eight sums.
template <int kSize>
ZELTORA_ALWAYS_INLINE void SpreadEight(const uint8_t* in, int16x8_t zero_point, const int16_t* taps,
                                       int32_t* row) {
  const int16x8_t values = Centred(vld1_u8(in), zero_point);
  for (int kx = 0; kx < kSize; ++kx) {
    const int16x4_t tap = vdup_n_s16(taps[kx]);
    int32_t* const at = row + kx;
    vst1q_s32(at, vmlal_s16(vld1q_s32(at), vget_low_s16(values), tap));
    vst1q_s32(at + 4, vmlal_s16(vld1q_s32(at + 4), vget_high_s16(values), tap));
  }
}

// Four pixels at stride 2 or 4: de-interleaved, a vector holds one kernel column of the four. Size 3 reads
// and writes back one sum beyond the last that it changes.
template <int kSize, int kStride>
ZELTORA_ALWAYS_INLINE void SpreadFour(const uint8_t* in, int16x8_t zero_point, const int16_t* taps,
                                      int32_t* row) {
  uint32_t four;
  std::memcpy(&four, in, sizeof(four));
  const int16x4_t values = vget_low_s16(Centred(vreinterpret_u8_u32(vdup_n_u32(four)), zero_point));
  if constexpr (kStride == 4) {
    int32x4x4_t sums = vld4q_s32(row);
    for (int kx = 0; kx < kSize; ++kx) sums.val[kx] = vmlal_s16(sums.val[kx], values, vdup_n_s16(taps[kx]));
    vst4q_s32(row, sums);
  } else {
    for (int first = 0; first < kSize; first += 2) {
      int32x4x2_t sums = vld2q_s32(row + first);
      sums.val[0] = vmlal_s16(sums.val[0], values, vdup_n_s16(taps[first]));
      if (first + 1 < kSize) sums.val[1] = vmlal_s16(sums.val[1], values, vdup_n_s16(taps[first + 1]));
      vst2q_s32(row + first, sums);
    }
  }
}

template <int kSize, int kStride>
void SpreadRow(const uint8_t* in, int width, uint8_t in_zero_point, const int16_t* taps, int32_t* row) {
  constexpr int kPixels = kStride == 1 ? 8 : 4;
  const int16x8_t zero_point = vdupq_n_s16(in_zero_point);
  const int blocks_end = width / kPixels * kPixels;
  for (int x = 0; x < blocks_end; x += kPixels) {
    if constexpr (kStride == 1) {
      SpreadEight<kSize>(in + x, zero_point, taps, row + x);
    } else {
      SpreadFour<kSize, kStride>(in + x, zero_point, taps, row + x * kStride);
    }
  }
  for (int x = blocks_end; x < width; ++x) {
    const int32_t value = in[x] - in_zero_point;
    for (int kx = 0; kx < kSize; ++kx)
      row[x * kStride + kx] = WrappingAdd(row[x * kStride + kx], value * taps[kx]);
  }
}

// Every value of the plane, its padding included.
void RequantizePlane(const int32_t* sums, size_t count, int32_t bias, Requantizer rule, uint8_t* out) {
  const VectorRequantizer vector(rule);
  const int32x4_t biases = vdupq_n_s32(bias);
  size_t at = 0;
  for (; at + 16 <= count; at += 16) {
    const auto biased = [&](size_t offset) { return vaddq_s32(vld1q_s32(sums + at + offset), biases); };
    vst1q_u8(out + at, vector(biased(0), biased(4), biased(8), biased(12)));
  }
  for (; at < count; ++at) out[at] = rule(WrappingAdd(sums[at], bias));
}

template <int kSize, int kStride>
KivoStatus Scatter(const QuantDeConvKernelArgs& a) {
  static_assert(kSize * kSize <= kMaxTaps);
  int32_t* const sums = a.pi32AccBuf;
  const auto plane_size = static_cast<size_t>(a.iOutPitch);
  const Requantizer rule = {a.iMultiplier, a.iShift, a.u8OutZeroPoint};
  for (int o = 0; o < a.iOutCh; ++o) {
    std::memset(sums, 0, plane_size * sizeof(int32_t));
    for (int i = 0; i < a.iInCh; ++i) {
      const uint8_t* const weights = a.pu8Weight + (ptrdiff_t{o} * a.iInCh + i) * kSize * kSize;
      int16_t taps[kMaxTaps];
      for (int t = 0; t < kSize * kSize; ++t)
        taps[t] = static_cast<int16_t>(weights[t] - a.u8WeightZeroPoint);
      const uint8_t* const plane = a.pu8InImgData + ptrdiff_t{i} * a.iInPitch;
      for (int y = 0; y < a.iInH; ++y) {
        for (int ky = 0; ky < kSize; ++ky) {
          SpreadRow<kSize, kStride>(plane + ptrdiff_t{y} * a.iInWPitch, a.iInW, a.u8InZeroPoint,
                                    taps + ky * kSize, sums + ptrdiff_t{y * kStride + ky} * a.iOutWPitch);
        }
      }
    }
    const int32_t bias = a.iBiasFlag != 0 && a.pi32Bias ? a.pi32Bias[o] : 0;
    RequantizePlane(sums, plane_size, bias, rule, a.pu8OutImgData + ptrdiff_t{o} * a.iOutPitch);
  }
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_DeConv2x2s2_Neon_Quant(const QuantDeConvKernelArgs& a) { return Scatter<2, 2>(a); }
KivoStatus mf_Kivo_DeConv3x3s2_Neon_Quant(const QuantDeConvKernelArgs& a) { return Scatter<3, 2>(a); }
KivoStatus mf_Kivo_DeConv4x4s2_Neon_Quant(const QuantDeConvKernelArgs& a) { return Scatter<4, 2>(a); }
KivoStatus mf_Kivo_DeConv4x4s4_Neon_Quant(const QuantDeConvKernelArgs& a) { return Scatter<4, 4>(a); }
KivoStatus mf_Kivo_DeConv3x3s1_Neon_Quant(const QuantDeConvKernelArgs& a) { return Scatter<3, 1>(a); }
KivoStatus mf_Kivo_DeConv4x4s1_Neon_Quant(const QuantDeConvKernelArgs& a) { return Scatter<4, 1>(a); }

}  // namespace zeltora::nn
