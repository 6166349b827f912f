// The float kernels. Each output value takes its terms in a fixed order and with fixed rounding, set by its
// position alone:
//
//   stride = size      one term per input channel, in ascending order; pixels in whole groups of four get
//                      fused multiply-adds, except in the 2x2 kernel where only pairs of output channels with
//                      pairs of input channels do. Other terms are rounded products, added.
//   stride 2, 3 or 4   input channels in pairs: the first two columns of a pixel take fused terms, and the
//                      later ones a pair value (a rounded product plus a fused one), added after the next
//                      pixel's own terms. Single pixels and a lone last channel add rounded products.
//   stride 1           gathered in rows, then columns of the turned kernel: fused in whole groups of four
//                      columns; any other column sums its rounded products from 0 and adds that sum once (the
//                      4x4 kernel's lone last output channel adds one such sum per kernel row).
#include <algorithm>
#include <array>
#include <cstdio>

#include "base/neon.h"
#include "base/unroll.h"
#include "nn/core/log.h"
#include "nn/cpu/common/border.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/deconv/kernels.h"

namespace zeltora::nn {
namespace {

constexpr int kLanes = 4;

const float* InputPlane(const DeConvKernelArgs& a, int channel) {
  return a.pfInImgData + ptrdiff_t{channel} * a.iInPitch;
}

float* OutputPlane(const DeConvKernelArgs& a, int channel) {
  return a.pfOutImgData + ptrdiff_t{channel} * a.iOutPitch;
}

const float* TapsOf(const DeConvKernelArgs& a, int output, int input, int size) {
  return a.pfWeight + (ptrdiff_t{output} * a.iInCh + input) * size * size;
}

// The whole plane, its padding included, starts at the bias.
float* StartPlane(const DeConvKernelArgs& a, int channel) {
  float* const plane = OutputPlane(a, channel);
  FillRow(plane, a.iOutPitch, a.iBiasFlag == 1 ? a.pfBias[channel] : 0.0f);
  return plane;
}

template <bool kFused>
ZELTORA_ALWAYS_INLINE float32x4_t AddTerm(float32x4_t sum, float32x4_t a, float32x4_t b) {
  if constexpr (kFused) return vfmaq_f32(sum, a, b);
  return vaddq_f32(sum, vmulq_f32(a, b));
}

// The rows of one input row that one kernel row of a step of channels works on.
template <int kChannels>
struct StepRows {
  std::array<const float*, kChannels> inputs;
  std::array<const float*, kChannels> taps;  // of the kernel row
};

// Four pixels' columns, one vector for each kernel column.
template <int kSize>
ZELTORA_ALWAYS_INLINE auto LoadColumns(const float* at) {
  if constexpr (kSize == 2) return vld2q_f32(at);
  if constexpr (kSize == 4) return vld4q_f32(at);
}

template <int kSize, class Columns>
ZELTORA_ALWAYS_INLINE void StoreColumns(float* at, const Columns& columns) {
  if constexpr (kSize == 2) vst2q_f32(at, columns);
  if constexpr (kSize == 4) vst4q_f32(at, columns);
}

// Stride equal to the size: the columns of four pixels split into one vector for each kernel column.
template <int kSize, int kChannels, bool kFused>
ZELTORA_ALWAYS_INLINE void SpreadApart(const StepRows<kChannels>& step, float* out, int x) {
  float* const at = out + x * kSize;
  if constexpr (kSize == 8) {
    for (int pixel = 0; pixel < kLanes; ++pixel) {
      for (int half = 0; half < 2; ++half) {
        float32x4_t sums = vld1q_f32(at + pixel * kSize + half * kLanes);
        for (int c = 0; c < kChannels; ++c)
          sums = AddTerm<kFused>(sums, vld1q_f32(step.taps[c] + half * kLanes),
                                 vdupq_n_f32(step.inputs[c][x + pixel]));
        vst1q_f32(at + pixel * kSize + half * kLanes, sums);
      }
    }
  } else {
    auto columns = LoadColumns<kSize>(at);
    for (int kx = 0; kx < kSize; ++kx) {
      for (int c = 0; c < kChannels; ++c)
        columns.val[kx] =
            AddTerm<kFused>(columns.val[kx], vld1q_f32(step.inputs[c] + x), vdupq_n_f32(step.taps[c][kx]));
    }
    StoreColumns<kSize>(at, columns);
  }
}

template <int kSize, int kChannels>
ZELTORA_ALWAYS_INLINE void SpreadPixel(const StepRows<kChannels>& step, float* out, int x, int stride) {
  for (int c = 0; c < kChannels; ++c) {
    for (int kx = 0; kx < kSize; ++kx) out[x * stride + kx] += step.inputs[c][x] * step.taps[c][kx];
  }
}

template <int kSize, int kChannels, bool kFused>
void SpreadRowApart(const StepRows<kChannels>& step, float* out, int width) {
  const int blocks_end = width / kLanes * kLanes;
  for (int x = 0; x < blocks_end; x += kLanes) SpreadApart<kSize, kChannels, kFused>(step, out, x);
  for (int x = blocks_end; x < width; ++x) SpreadPixel<kSize, kChannels>(step, out, x, kSize);
}

template <int kSize, int kChannels>
void SpreadStepApart(const DeConvKernelArgs& a, float* plane, int output, int first, bool fused) {
  for (int y = 0; y < a.iInH; ++y) {
    StepRows<kChannels> step;
    for (int c = 0; c < kChannels; ++c)
      step.inputs[c] = InputPlane(a, first + c) + ptrdiff_t{y} * a.iInWPitch;
    for (int ky = 0; ky < kSize; ++ky) {
      for (int c = 0; c < kChannels; ++c) step.taps[c] = TapsOf(a, output, first + c, kSize) + ky * kSize;
      float* const out = plane + ptrdiff_t{y * kSize + ky} * a.iOutWPitch;
      if (fused) {
        SpreadRowApart<kSize, kChannels, true>(step, out, a.iInW);
      } else {
        SpreadRowApart<kSize, kChannels, false>(step, out, a.iInW);
      }
    }
  }
}

template <int kSize>
KivoStatus ScatterApart(const DeConvKernelArgs& a) {
  const int paired_outputs = a.iOutCh / 2 * 2, pairs_end = a.iInCh / 2 * 2;
  for (int o = 0; o < a.iOutCh; ++o) {
    float* const plane = StartPlane(a, o);
    for (int i = 0; i < pairs_end; i += 2)
      SpreadStepApart<kSize, 2>(a, plane, o, i, kSize != 2 || o < paired_outputs);
    if (pairs_end < a.iInCh) SpreadStepApart<kSize, 1>(a, plane, o, pairs_end, kSize != 2);
  }
  return KivoStatus::kOk;
}

// Lanes 1 to 3 of `values` take lanes 0 to 2 of `carry`.
ZELTORA_ALWAYS_INLINE float32x4_t AddToLaterLanes(float32x4_t values, float32x4_t carry) {
  const float32x4_t sums = vaddq_f32(values, vextq_f32(carry, carry, 3));
  return vsetq_lane_f32(vgetq_lane_f32(values, 0), sums, 0);
}

// Stride 2, sizes 3 and 4, a pair of input channels: four pixels reach columns 2x to 2x + 7 and one or two
// beyond, where the pair values of the last pixel go once the group is stored.
template <int kSize>
ZELTORA_ALWAYS_INLINE void SpreadOverlapping(const StepRows<2>& step, float* out, int x) {
  const float32x4_t a = vld1q_f32(step.inputs[0] + x), b = vld1q_f32(step.inputs[1] + x);
  const auto tap = [&](int c, int kx) { return vdupq_n_f32(step.taps[c][kx]); };
  float32x4x2_t columns = vld2q_f32(out + 2 * x);
  std::array<float32x4_t, 2> carries;
  for (int parity = 0; parity < 2; ++parity) {
    columns.val[parity] = vfmaq_f32(vfmaq_f32(columns.val[parity], a, tap(0, parity)), b, tap(1, parity));
    if (parity + 2 < kSize) {
      carries[parity] = vfmaq_f32(vmulq_f32(a, tap(0, parity + 2)), b, tap(1, parity + 2));
      columns.val[parity] = AddToLaterLanes(columns.val[parity], carries[parity]);
    }
  }
  vst2q_f32(out + 2 * x, columns);
  for (int parity = 0; parity + 2 < kSize; ++parity)
    out[2 * x + 8 + parity] += vgetq_lane_f32(carries[parity], 3);
}

template <int kSize>
KivoStatus ScatterOverlapping(const DeConvKernelArgs& a) {
  constexpr int kStride = 2;
  const int pairs_end = a.iInCh / 2 * 2, blocks_end = a.iInW / kLanes * kLanes;
  for (int o = 0; o < a.iOutCh; ++o) {
    float* const plane = StartPlane(a, o);
    for (int first = 0; first < a.iInCh; first += 2) {
      const bool pair = first < pairs_end;
      for (int y = 0; y < a.iInH; ++y) {
        for (int ky = 0; ky < kSize; ++ky) {
          float* const out = plane + ptrdiff_t{y * kStride + ky} * a.iOutWPitch;
          if (pair) {
            StepRows<2> step;
            for (int c = 0; c < 2; ++c) {
              step.inputs[c] = InputPlane(a, first + c) + ptrdiff_t{y} * a.iInWPitch;
              step.taps[c] = TapsOf(a, o, first + c, kSize) + ky * kSize;
            }
            for (int x = 0; x < blocks_end; x += kLanes) SpreadOverlapping<kSize>(step, out, x);
            for (int x = blocks_end; x < a.iInW; ++x) SpreadPixel<kSize, 2>(step, out, x, kStride);
          } else {
            const StepRows<1> step = {{InputPlane(a, first) + ptrdiff_t{y} * a.iInWPitch},
                                      {TapsOf(a, o, first, kSize) + ky * kSize}};
            for (int x = 0; x < a.iInW; ++x) SpreadPixel<kSize, 1>(step, out, x, kStride);
          }
        }
      }
    }
  }
  return KivoStatus::kOk;
}

// Stride 1: kCount output channels gather from a bordered copy, so that every load serves all of them.
template <int kSize>
struct Bordered {
  const float* planes;
  ptrdiff_t pitch;
  int row_length;

  const float* row(int channel, int y) const { return planes + channel * pitch + ptrdiff_t{y} * row_length; }
};

enum class ColumnSum { kWhole, kByRows };

template <int kSize, int kCount>
void GatherChannels(const DeConvKernelArgs& a, const Bordered<kSize>& in, int first, ColumnSum rest) {
  constexpr int kTaps = kSize * kSize;
  const int height = a.iInH + kSize - 1, width = a.iInW + kSize - 1;
  const int blocks_end = width / kLanes * kLanes;
  std::array<float*, kCount> planes;
  for (int c = 0; c < kCount; ++c) planes[c] = StartPlane(a, first + c);
  for (int i = 0; i < a.iInCh; ++i) {
    // Turned round: the first tap meets the bordered input's top left.
    std::array<std::array<float, kTaps>, kCount> taps;
    for (int c = 0; c < kCount; ++c) {
      const float* const own = TapsOf(a, first + c, i, kSize);
      for (int t = 0; t < kTaps; ++t) taps[c][t] = own[kTaps - 1 - t];
    }
    // Tap t of four channels of the block in one vector, whose lanes serve as multipliers.
    constexpr int kQuads = kCount / kLanes;
    std::array<std::array<float32x4_t, kQuads>, kTaps> lanes;
    for (int t = 0; t < kTaps; ++t) {
      for (int q = 0; q < kQuads; ++q) {
        lanes[t][q] = float32x4_t{taps[4 * q][t], taps[4 * q + 1][t], taps[4 * q + 2][t], taps[4 * q + 3][t]};
      }
    }
    for (int r = 0; r < height; ++r) {
      const ptrdiff_t row_at = ptrdiff_t{r} * a.iOutWPitch;
      for (int x = 0; x < blocks_end; x += kLanes) {
        std::array<float32x4_t, kCount> sums;
        Unroll<kCount>([&](auto c) ZELTORA_INLINE_LAMBDA { sums[c] = vld1q_f32(planes[c] + row_at + x); });
        for (int dy = 0; dy < kSize; ++dy) {
          const float* const source = in.row(i, r + dy) + x;
          for (int dx = 0; dx < kSize; ++dx) {
            const float32x4_t values = vld1q_f32(source + dx);
            const int t = dy * kSize + dx;
            Unroll<kCount>([&](auto c) ZELTORA_INLINE_LAMBDA {
              if constexpr (kQuads > 0) {
                sums[c] = vfmaq_f32(sums[c], values, vdupq_laneq_f32(lanes[t][c / kLanes], c % kLanes));
              } else {
                sums[c] = vfmaq_f32(sums[c], values, vdupq_n_f32(taps[c][t]));
              }
            });
          }
        }
        Unroll<kCount>([&](auto c) ZELTORA_INLINE_LAMBDA { vst1q_f32(planes[c] + row_at + x, sums[c]); });
      }
      for (int x = blocks_end; x < width; ++x) {
        if constexpr (kQuads > 0) {
          // Four channels of one column, each summing its rounded products from 0.
          for (int q = 0; q < kQuads; ++q) {
            float32x4_t sum = vdupq_n_f32(0.0f);
            for (int dy = 0; dy < kSize; ++dy) {
              const float* const source = in.row(i, r + dy) + x;
              for (int dx = 0; dx < kSize; ++dx)
                sum = vaddq_f32(sum, vmulq_f32(vdupq_n_f32(source[dx]), lanes[dy * kSize + dx][q]));
            }
            Unroll<kLanes>([&](auto lane) ZELTORA_INLINE_LAMBDA {
              planes[kLanes * q + lane][row_at + x] += vgetq_lane_f32(sum, lane);
            });
          }
          continue;
        }
        for (int c = 0; c < kCount; ++c) {
          float& value = planes[c][row_at + x];
          float sum = 0.0f;
          for (int dy = 0; dy < kSize; ++dy) {
            const float* const source = in.row(i, r + dy) + x;
            if (rest == ColumnSum::kByRows) {
              float row_sum = source[0] * taps[c][dy * kSize];
              for (int dx = 1; dx < kSize; ++dx) row_sum += source[dx] * taps[c][dy * kSize + dx];
              value += row_sum;
            } else {
              for (int dx = 0; dx < kSize; ++dx) sum += source[dx] * taps[c][dy * kSize + dx];
            }
          }
          if (rest == ColumnSum::kWhole) value += sum;
        }
      }
    }
  }
}

// Blocks of four output channels, then pairs, then single ones: each block reads the bordered input once for
// all its channels. The 4x4 kernel's last channel, alone when there is an odd number, sums its single
// columns by rows.
template <int kSize>
KivoStatus GatherStride1(const DeConvKernelArgs& a, const Bordered<kSize>& in) {
  int o = 0;
  for (; o + 4 <= a.iOutCh; o += 4) GatherChannels<kSize, 4>(a, in, o, ColumnSum::kWhole);
  for (; o + 2 <= a.iOutCh; o += 2) GatherChannels<kSize, 2>(a, in, o, ColumnSum::kWhole);
  const ColumnSum lone = kSize == 4 ? ColumnSum::kByRows : ColumnSum::kWhole;
  for (; o < a.iOutCh; ++o) GatherChannels<kSize, 1>(a, in, o, lone);
  return KivoStatus::kOk;
}

template <int kSize>
KivoStatus MakeBorderedCopy(const DeConvKernelArgs& a, Bordered<kSize>& in) {
  constexpr int kBorder = kSize - 1;
  in = {a.pfInData_bordered, FloatBorderedPitch(a.iInH, a.iInW, kBorder), a.iInW + 2 * kBorder};
  return mf_Kivo_MakeBorder3D_Neon_FL({{a.pfInImgData, a.iInCh, a.iInH, a.iInW, a.iInWPitch, a.iInPitch},
                                       BorderMode::kConstant,
                                       {kBorder, kBorder, kBorder, kBorder},
                                       0.0f,
                                       in.pitch,
                                       a.pfInData_bordered});
}

constexpr char kBorderFailed[] = "[ERROR] mf_Kivo_MakeBorder3D_Neon_FL in deconv3x3s1_Neon_FL";

}  // namespace

KivoStatus mf_Kivo_DeConv2x2s2_Neon_FL(const DeConvKernelArgs& a) { return ScatterApart<2>(a); }
KivoStatus mf_Kivo_DeConv4x4s4_Neon_FL(const DeConvKernelArgs& a) { return ScatterApart<4>(a); }
KivoStatus mf_Kivo_DeConv8x8s8_Neon_FL(const DeConvKernelArgs& a) { return ScatterApart<8>(a); }
KivoStatus mf_Kivo_DeConv3x3s2_Neon_FL(const DeConvKernelArgs& a) { return ScatterOverlapping<3>(a); }
KivoStatus mf_Kivo_DeConv4x4s2_Neon_FL(const DeConvKernelArgs& a) { return ScatterOverlapping<4>(a); }

KivoStatus mf_Kivo_DeConv3x3s1_Neon_assembly_FL_64(const DeConvKernelArgs& a) {
  Bordered<3> in;
  if (const KivoStatus status = MakeBorderedCopy(a, in); Failed(status)) {
    LogLine(__func__, kBorderFailed);
    return status;
  }
  return GatherStride1(a, in);
}

KivoStatus mf_Kivo_DeConv4x4s1_Neon_FL(const DeConvKernelArgs& a) {
  Bordered<4> in;
  if (const KivoStatus status = MakeBorderedCopy(a, in); Failed(status)) {
    std::puts(kBorderFailed);
    return status;
  }
  return GatherStride1(a, in);
}

}  // namespace zeltora::nn
