// The uint8 kernels by name, and the depthwise ones' own loop.
#include <algorithm>

#include "nn/cpu/conv/kernels.h"
#include "nn/cpu/conv/quant_tile.h"

namespace zeltora::nn {
namespace {

using namespace conv;
using Args = QuantConvKernelArgs;

// The fields are filled by position, so their order must follow QuantJob and its members. A bias
// flag of 0 drops the bias even if a pointer is set, only the value 1 means per-channel, and
// input_offset keeps its default of 0.
QuantJob JobOf(const Args& a) {
  return {{a.pu8InImgData, a.iInCh, a.iInH, a.iInW, a.iInWPitch, a.iInPitch},
          {a.pu8OutImgData, a.iOutCh, a.iOutH, a.iOutW, a.iOutWPitch, a.iOutPitch},
          a.pu8Weight,
          {a.iBiasFlag != 0 ? a.pi32Bias : nullptr, a.pi32Multiplier, a.pi32Shift, a.pi32WeightZeroPoint,
           a.iPerChannel == 1, a.u8OutZeroPoint}};
}

template <Window kWindow>
void Dense(const Args& args) {
  RunQuantKernel<kWindow>(JobOf(args));
}

// One channel's filter, in registers: a vector for each row of weights.
template <Window kWindow>
class DepthwiseFilter {
 public:
  ZELTORA_ALWAYS_INLINE DepthwiseFilter(const QuantJob& job, int channel)
      : start_(vdupq_n_s32(job.quantization.start(channel))),
        requantize_(job.quantization.requantizer(channel)) {
    const uint16x8_t offset =
        vdupq_n_u16(static_cast<uint16_t>(-job.quantization.weight_zero_point(channel)));
    for (int row = 0; row < kWindow.rows; ++row) {
      uint8_t bytes[kRunPixels] = {};
      // Weights lie as [channel][row][column]: row 1 of channel 2 of a 3x3 window starts at (2 * 3
      // + 1) * 3 = 21. Just the row's own bytes are copied, since an 8-byte load from the weights
      // could pass their end; the lanes left over are never multiplied.
      std::copy_n(job.weights + (channel * kWindow.rows + row) * kWindow.columns, kWindow.columns, bytes);
      weights_[row] = vreinterpretq_s16_u16(vaddw_u8(offset, vld1_u8(bytes)));
    }
  }

  // Sums eight neighbouring pixels at once, from the bias on. For each weight, LoadColumn yields
  // the bytes which that weight meets in the eight windows.
  ZELTORA_ALWAYS_INLINE uint8x8_t operator()(RunRows rows) const {
    int32x4_t low = start_, high = start_;
#pragma GCC unroll 8
    for (int row = 0; row < kWindow.rows; ++row) {
      Unroll<kWindow.columns>([&](auto column) ZELTORA_INLINE_LAMBDA {
        constexpr int kColumn = column;
        const int16x8_t values = vreinterpretq_s16_u16(vmovl_u8(LoadColumn<kWindow, kColumn>(rows[row])));
        low = vmlal_laneq_s16(low, vget_low_s16(values), weights_[row], kColumn);
        high = vmlal_high_laneq_s16(high, values, weights_[row], kColumn);
      });
    }
    return requantize_(low, high);
  }

 private:
  int16x8_t weights_[kWindow.rows];
  int32x4_t start_;
  VectorRequantizer requantize_;
};

// Output channel c reads input channel c alone, so a filter is built once for each channel and
// then slid over its rows.
template <Window kWindow>
void Depthwise(const Args& args) {
  const QuantJob job = JobOf(args);
  const int width = job.output.width;
  if (width < 1) return;
  WidenedRows<kWindow> widened;
  for (int c = 0; c < job.output.channels; ++c) {
    const DepthwiseFilter<kWindow> filter(job, c);
    for (int y = 0; y < job.output.height; ++y) {
      const RunRows rows = RowsOf<kWindow>(job.input, c, {y, 0});
      uint8_t* const output = job.output.row(c, y);
      // Loads for eight windows could read past a row that feeds fewer, so the rows are first
      // copied into a wider buffer, and StoreRun writes only `width` bytes.
      if (width < kRunPixels) {
        StoreRun(output, filter(widened.Of(rows, width)), width);
        continue;
      }
      for (ptrdiff_t next = 0; next < width; next += kRunPixels) {
        // The last run moves back to end with the row: a width of 13 gives x = 0 and 5, and pixels
        // 5 to 7 are written twice with equal bytes.
        const ptrdiff_t x = std::min<ptrdiff_t>(next, width - kRunPixels);
        vst1_u8(output + x, filter({rows.first + x * kWindow.stride, rows.pitch}));
      }
    }
  }
}

}  // namespace

// A window is {rows, columns, stride, dilation}.
void mf_Kivo_ConvDW3x3s1_Neon_Quant(const Args& args) { Depthwise<Window{3, 3, 1, 1}>(args); }
// For column 2 PhaseOf gives 1 instead of 0, so the load covers bytes 1 to 16, the last of the 17
// that eight windows span. Phase 0 would read one byte more.
void mf_Kivo_ConvDW3x3s2_Neon_Quant(const Args& args) { Depthwise<Window{3, 3, 2, 1}>(args); }
void mf_Kivo_ConvDW7x7s1_Neon_Quant(const Args& args) { Depthwise<Window{7, 7, 1, 1}>(args); }
void mf_Kivo_Conv1x1s1_Neon_Quant(const Args& args) { Dense<Window{1, 1, 1, 1}>(args); }
// The stride exceeds the columns here, so LoadColumn joins two overlapping 8-byte loads that stay
// within the 15 bytes of the span.
void mf_Kivo_Conv1x1s2_Neon_Quant(const Args& args) { Dense<Window{1, 1, 2, 1}>(args); }
void mf_Kivo_Conv1x3s1_Neon_Quant(const Args& args) { Dense<Window{1, 3, 1, 1}>(args); }
void mf_Kivo_Conv1x5s1_Neon_Quant(const Args& args) { Dense<Window{1, 5, 1, 1}>(args); }
void mf_Kivo_Conv1x7s1_Neon_Quant(const Args& args) { Dense<Window{1, 7, 1, 1}>(args); }
void mf_Kivo_Conv2x2s1_Neon_Quant(const Args& args) { Dense<Window{2, 2, 1, 1}>(args); }
void mf_Kivo_Conv3x1s1_Neon_Quant(const Args& args) { Dense<Window{3, 1, 1, 1}>(args); }
void mf_Kivo_Conv5x1s1_Neon_Quant(const Args& args) { Dense<Window{5, 1, 1, 1}>(args); }
void mf_Kivo_Conv7x1s1_Neon_Quant(const Args& args) { Dense<Window{7, 1, 1, 1}>(args); }
void mf_Kivo_Conv3x3s1_Neon_Quant(const Args& args) { Dense<Window{3, 3, 1, 1}>(args); }
void mf_Kivo_Conv3x3s1d2_Neon_Quant(const Args& args) { Dense<Window{3, 3, 1, 2}>(args); }
void mf_Kivo_Conv3x3s1d4_Neon_Quant(const Args& args) { Dense<Window{3, 3, 1, 4}>(args); }
void mf_Kivo_Conv3x3s1d8_Neon_Quant(const Args& args) { Dense<Window{3, 3, 1, 8}>(args); }
void mf_Kivo_Conv3x3s2_Neon_Quant(const Args& args) { Dense<Window{3, 3, 2, 1}>(args); }
void mf_Kivo_Conv4x4s4_Neon_Quant(const Args& args) { Dense<Window{4, 4, 4, 1}>(args); }
void mf_Kivo_Conv5x5s1_Neon_Quant(const Args& args) { Dense<Window{5, 5, 1, 1}>(args); }
void mf_Kivo_Conv5x5s2_Neon_Quant(const Args& args) { Dense<Window{5, 5, 2, 1}>(args); }
void mf_Kivo_Conv7x7s1_Neon_Quant(const Args& args) { Dense<Window{7, 7, 1, 1}>(args); }
void mf_Kivo_Conv7x7s2_Neon_Quant(const Args& args) { Dense<Window{7, 7, 2, 1}>(args); }
void mf_Kivo_Conv7x7s3_Neon_Quant(const Args& args) { Dense<Window{7, 7, 3, 1}>(args); }

}  // namespace zeltora::nn
