// How uint8 kernels read the windows of a run of pixels and write its results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/neon.h"
#include "base/unroll.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/conv/quant_kernel.h"
#include "nn/cpu/conv/window.h"

namespace zeltora::nn::conv {

// The bytes under column kColumn of a run's windows, in the input row that begins at `row`.
template <Window kWindow, int kColumn>
ZELTORA_ALWAYS_INLINE uint8x8_t LoadColumn(const uint8_t* row) {
  constexpr int kPhase = kWindow.PhaseOf(kColumn);
  if constexpr (kWindow.stride == 1) {
    return vld1_u8(row + kColumn * kWindow.dilation);
  } else if constexpr (kWindow.stride > kWindow.columns) {
    static_assert(kWindow.stride == 2);
    return vuzp1_u8(vld1_u8(row), vrev16_u8(vld1_u8(row + kRunPixels - 1)));
  } else if constexpr (kWindow.stride == 2) {
    return vld2_u8(row + kColumn - kPhase).val[kPhase];
  } else if constexpr (kWindow.stride == 3) {
    return vld3_u8(row + kColumn - kPhase).val[kPhase];
  } else {
    static_assert(kWindow.stride == 4);
    return vld4_u8(row + kColumn - kPhase).val[kPhase];
  }
}

// The kernel rows of a run's windows in one input plane.
struct RunRows {
  const uint8_t* first;
  ptrdiff_t pitch;

  const uint8_t* operator[](int row) const { return first + row * pitch; }
};

template <Window kWindow>
ZELTORA_ALWAYS_INLINE RunRows RowsOf(const PlaneStack<const uint8_t>& input, int channel, Run run) {
  return {input.row(channel, run.y * kWindow.stride) + run.x * kWindow.stride,
          input.row_pitch * kWindow.dilation};
}

void CopyShortRows(RunRows rows, const Plane<uint8_t>& to);

// Where the output is narrower than a run, the rows are copied to where whole vectors can be read.
template <Window kWindow>
class WidenedRows {
 public:
  ZELTORA_ALWAYS_INLINE RunRows Of(RunRows rows, int pixels) {
    CopyShortRows(rows, {bytes_, kWindow.Span(pixels), kWindow.rows, kPitch});
    return {bytes_, kPitch};
  }

 private:
  static constexpr int kPitch = kWindow.Span(kRunPixels);
  uint8_t bytes_[kWindow.rows * kPitch] = {};
};

// `width` is the output's.
ZELTORA_ALWAYS_INLINE void StoreRun(uint8_t* to, uint8x8_t bytes, int width) {
  if (width >= kRunPixels) return vst1_u8(to, bytes);
  uint8_t run[kRunPixels];
  vst1_u8(run, bytes);
  CopyRow(run, to, width & (kRunPixels - 1));
}

template <Window kWindow>
ZELTORA_ALWAYS_INLINE void FillLines(RunRows rows, uint8x8_t offset, int16_t* lines) {
  for (int row = 0; row < kWindow.rows; ++row) {
    Unroll<kWindow.columns>([&](auto column) ZELTORA_INLINE_LAMBDA {
      const uint16x8_t values = vsubl_u8(LoadColumn<kWindow, column>(rows[row]), offset);
      vst1q_s16(lines + kWindow.WeightIndex(row, column) * kPanelPixels, vreinterpretq_s16_u16(values));
    });
  }
}

template <Window kWindow>
void FillPanel(const QuantJob& job, Run run, int first, int count, int16_t* panel) {
  constexpr int kChannelValues = kWindow.taps() * kPanelPixels;
  const PlaneStack<const uint8_t> input = job.input.Channels(first, count);
  const uint8x8_t offset = vdup_n_u8(job.input_offset);
  if (const int width = job.output.width; width < kRunPixels) {
    WidenedRows<kWindow> widened;
    for (int c = 0; c < count; ++c, panel += kChannelValues)
      FillLines<kWindow>(widened.Of(RowsOf<kWindow>(input, c, run), width), offset, panel);
    return;
  }
  for (int c = 0; c < count; ++c, panel += kChannelValues)
    FillLines<kWindow>(RowsOf<kWindow>(input, c, run), offset, panel);
}

template <Window kWindow>
void RunQuantKernel(const QuantJob& job) {
  MultiplyPanels(job, kWindow.taps(), FillPanel<kWindow>);
}

}  // namespace zeltora::nn::conv
