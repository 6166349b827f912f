// The sliding window streams whole output rows, 4 floats or 8 bytes at a time, with the 27 weights of one
// input channel in registers. Float sums build up in the output itself, byte sums in the work area.
#include <algorithm>
#include <cstring>

#include "base/unroll.h"
#include "nn/cpu/conv3d/kernels.h"

namespace zeltora::nn::conv3d {
namespace {

constexpr int kTaps = 27;

// `count` elements from `x` on, and zeros after the end of the row.
template <class T, int kCount>
ZELTORA_ALWAYS_INLINE const T* RowRun(const T* row, int x, int width, T (&staged)[kCount]) {
  // With a width of 10 and runs of 8, x = 0 reads the row directly, while x = 4 would pass its end
  // and gets 6 copied values and 2 zeros. The zeros reach only the columns computed as row filler,
  // because the windows of real outputs end inside the input.
  if (x + kCount <= width) return row + x;
  std::fill_n(staged, kCount, T{0});
  // The byte kernel runs on to the output's pitch, so x may lie beyond the width; the clamp then
  // copies nothing.
  std::copy_n(row + x, std::clamp(width - x, 0, kCount), staged);
  return staged;
}

// Visits the 9 input rows of output row (od, oh) of channel c, each with the index of its first tap.
template <class T, class Visit>
ZELTORA_ALWAYS_INLINE void ForEachInputRow(const Volume<const T>& in, int c, int od, int oh, Visit visit) {
  // Matches the [D][H][W] order of the weights: r = 5 is slice od + 1 and row oh + 2, whose taps
  // start at 1 * 9 + 2 * 3 = 15.
  Unroll<9>([&](auto r) ZELTORA_INLINE_LAMBDA { visit(in.row(c, od + r / 3, oh + r % 3), r * 3); });
}

}  // namespace

// CheckPath searches these same tables, so an entry added here is at once accepted for its type.
constinit const Conv3dKernelTable<FloatLayerKernel> kFloatSlidingKernels = {{
    {{3, 3, 3, 1, 1, 1, 1, 1, 1}, 0, mf_Kivo_Conv3D_SLIDEW_3x3x3s1_Neon_FL},
}};

constinit const Conv3dKernelTable<ByteLayerKernel> kByteSlidingKernels = {{
    {{3, 3, 3, 1, 1, 1, 1, 1, 1}, 0, mf_Kivo_Conv3D_SLIDEW_3x3x3s1_Neon_U8},
}};

// Works on one output channel at a time: the bias is written over its rows, each input channel
// adds its 27 products, and only then does the stage run. Applying the activation earlier would
// cut off partial sums.
void mf_Kivo_Conv3D_SLIDEW_3x3x3s1_Neon_FL(const Conv3dFrame<float>* frame) {
  const Volume<const float>& in = frame->input;
  const Volume<float>& out = frame->output;
  const ConvOutput<float>& stage = frame->stage;
  for (int oc = 0; oc < out.channels; ++oc) {
    const float32x4_t bias = stage.ChannelBias(oc);
    for (int od = 0; od < out.depth; ++od) {
      for (int oh = 0; oh < out.height; ++oh) {
        // Overwrites whatever the output held, in whole vectors: a width of 6 writes 8 floats, the
        // last two into the row padding.
        for (int x = 0; x < out.width; x += 4) vst1q_f32(out.row(oc, od, oh) + x, bias);
      }
    }
    for (int ic = 0; ic < in.channels; ++ic) {
      // Each output has a set of 27 for every input, grouped layer or not. With 4 inputs, output 1
      // and input 2 start at (1 * 4 + 2) * 27 = 162.
      const float* const weights = frame->weights + (ptrdiff_t{oc} * in.channels + ic) * kTaps;
      std::array<float32x4_t, kTaps> taps;
      Unroll<kTaps>([&](auto t) ZELTORA_INLINE_LAMBDA { taps[t] = vdupq_n_f32(weights[t]); });
      for (int od = 0; od < out.depth; ++od) {
        for (int oh = 0; oh < out.height; ++oh) {
          float* const row = out.row(oc, od, oh);
          for (int x = 0; x < out.width; x += 4) {
            float32x4_t sum = vld1q_f32(row + x);
            ForEachInputRow(in, ic, od, oh, [&](const float* input, int tap) ZELTORA_INLINE_LAMBDA {
              float staged[8];
              const float* const run = RowRun(input, x, in.width, staged);
              // Eight neighbours give the three shifted vectors, so lane i sees the inputs x + i,
              // x + i + 1 and x + i + 2.
              const float32x4_t low = vld1q_f32(run), high = vld1q_f32(run + 4);
              sum = vfmaq_f32(sum, low, taps[tap]);
              sum = vfmaq_f32(sum, vextq_f32(low, high, 1), taps[tap + 1]);
              sum = vfmaq_f32(sum, vextq_f32(low, high, 2), taps[tap + 2]);
            });
            vst1q_f32(row + x, sum);
          }
        }
      }
    }
    const TileTarget<float> target = {nullptr, 0, 0, oc, 1};
    for (int od = 0; od < out.depth; ++od) {
      for (int oh = 0; oh < out.height; ++oh) {
        float* const row = out.row(oc, od, oh);
        for (int x = 0; x < out.width; x += 4) {
          TileTarget<float> at = target;
          at.data = row + x;
          // Reads the finished sums and stores over them in place. The count tells the stage how
          // many lanes are real: for a width of 6 it is 4, then 2.
          stage.StoreChannel<4>(std::array{vld1q_f32(row + x)}, at, std::min(4, out.width - x));
        }
      }
    }
  }
}

// Has the same three passes as the float kernel, but a byte output cannot hold partial sums, so
// they stay in the work area until requantized.
void mf_Kivo_Conv3D_SLIDEW_3x3x3s1_Neon_U8(const Conv3dFrame<uint8_t>* frame) {
  const Volume<const uint8_t>& in = frame->input;
  const Volume<uint8_t>& out = frame->output;
  const ConvOutput<uint8_t>& stage = frame->stage;
  const ptrdiff_t pitch = out.pitch;  // every column up to it is computed
  // The area holds a single output channel and is seeded anew for each. For a height of 5 and a
  // pitch of 16, slice 2, row 3 starts at (2 * 5 + 3) * 16 = 208. work_bytes() reserves exactly
  // this layout.
  const auto sums_at = [&](int od, int oh) {
    return static_cast<int32_t*>(frame->work) + (od * out.height + oh) * pitch;
  };
  const uint8x8_t zero_point = vdup_n_u8(frame->weight_zero_point);
  for (int oc = 0; oc < out.channels; ++oc) {
    const int32x4_t bias = stage.ChannelBias(oc);
    for (int od = 0; od < out.depth; ++od) {
      for (int oh = 0; oh < out.height; ++oh) {
        for (int x = 0; x < pitch; x += 4) vst1q_s32(sums_at(od, oh) + x, bias);
      }
    }
    for (int ic = 0; ic < in.channels; ++ic) {
      const uint8_t* const weights = frame->weights + (ptrdiff_t{oc} * in.channels + ic) * kTaps;
      std::array<int16x4_t, kTaps> taps;
      Unroll<kTaps>([&](auto t) ZELTORA_INLINE_LAMBDA {
        // The unsigned difference wraps, and reading it as signed gives the true value: 3 - 10 is
        // 65529, or -7. It always lies within -255 to 255.
        taps[t] = vget_low_s16(vreinterpretq_s16_u16(vsubl_u8(vdup_n_u8(weights[t]), zero_point)));
      });
      for (int od = 0; od < out.depth; ++od) {
        for (int oh = 0; oh < out.height; ++oh) {
          int32_t* const sums = sums_at(od, oh);
          // Steps of 8 end exactly at the pitch only because CheckPath demands a multiple of 8.
          for (int x = 0; x < pitch; x += 8) {
            int32x4_t low_sum = vld1q_s32(sums + x), high_sum = vld1q_s32(sums + x + 4);
            ForEachInputRow(in, ic, od, oh, [&](const uint8_t* input, int tap) ZELTORA_INLINE_LAMBDA {
              uint8_t staged[16];
              const uint8x16_t bytes = vld1q_u8(RowRun(input, x, in.width, staged));
              const int16x8_t low = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(bytes)));
              const int16x8_t high = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(bytes)));
              const int16x8_t columns[3] = {low, vextq_s16(low, high, 1), vextq_s16(low, high, 2)};
              for (int kw = 0; kw < 3; ++kw) {
                // Products are summed in 32 bits, since one alone, such as 255 * 255 = 65025,
                // exceeds int16.
                low_sum = vmlal_s16(low_sum, vget_low_s16(columns[kw]), taps[tap + kw]);
                high_sum = vmlal_s16(high_sum, vget_high_s16(columns[kw]), taps[tap + kw]);
              }
            });
            vst1q_s32(sums + x, low_sum);
            vst1q_s32(sums + x + 4, high_sum);
          }
        }
      }
    }
    for (int od = 0; od < out.depth; ++od) {
      for (int oh = 0; oh < out.height; ++oh) {
        const int32_t* const sums = sums_at(od, oh);
        // Stores the row padding as well, so bytes past the width are overwritten.
        for (int x = 0; x < pitch; x += 8)
          vst1_u8(out.row(oc, od, oh) + x, stage.requantize(vld1q_s32(sums + x), vld1q_s32(sums + x + 4)));
      }
    }
  }
}

template <class T>
void RunSlidingWindow(const Conv3dFrame<T>& frame) {
  // The lookup cannot come back empty after CheckPath; a caller that skips that check would call a
  // null kernel.
  if constexpr (sizeof(T) == 1) {
    FindKernel(kByteSlidingKernels, frame.window, false)(&frame);
  } else {
    FindKernel(kFloatSlidingKernels, frame.window, false)(&frame);
  }
}

template void RunSlidingWindow(const Conv3dFrame<float>&);
template void RunSlidingWindow(const Conv3dFrame<uint8_t>&);

}  // namespace zeltora::nn::conv3d
