// The block path. For each output row and block of columns the driver copies what they read into a strip,
// every input slice of it, so that the kernel calls of all output slices and channel blocks share the copy.
// A strip is [chunk of 4 channels][slice][row][column][4 channels]: a kernel finds the 4 channels of one
// input position in one vector. Lanes of missing channels and columns beyond the input hold 0.
#include <algorithm>
#include <cstring>

#include "base/unroll.h"
#include "nn/cpu/conv3d/kernels.h"

namespace zeltora::nn::conv3d {
namespace {

// Output columns of one kernel call, and also the elements that one LoadRun takes: 8 bytes or 4
// floats.
template <class T>
constexpr int kBlockColumns = sizeof(T) == 1 ? 8 : 4;

struct StripShape {
  int64_t columns, rows;
  ptrdiff_t row_stride, slice_stride, chunk_stride;
};

// The columns span all windows of a kernel call, even where the output has fewer columns left.
// Bytes with stride 1 and a reach of 3 need 7 + 3 = 10 columns, rounded up to 16, so a row takes
// 64 values. The strides count values of T.
template <class T>
StripShape StripOf(const Conv3dFrame<T>& frame) {
  const AxisWindow& w = frame.window[kColumns];
  const int64_t columns = int64_t{kBlockColumns<T> - 1} * w.stride + w.reach();
  const int64_t rows = frame.window[kRows].reach();
  // Rows are whole vectors long, which the copy needs.
  const ptrdiff_t row_stride = (columns + kBlockColumns<T> - 1) / kBlockColumns<T> * kBlockColumns<T> * 4;
  const ptrdiff_t slice_stride = rows * row_stride;
  return {columns, rows, row_stride, slice_stride, frame.input.depth * slice_stride};
}

// Value x of lane i lands at 4 * x + i, which puts the four channels of a column side by side.
ZELTORA_ALWAYS_INLINE void StoreInterleaved(float* to, const std::array<float32x4_t, 4>& lanes) {
  vst4q_f32(to, (float32x4x4_t{{lanes[0], lanes[1], lanes[2], lanes[3]}}));
}
ZELTORA_ALWAYS_INLINE void StoreInterleaved(uint8_t* to, const std::array<uint8x8_t, 4>& lanes) {
  vst4_u8(to, (uint8x8x4_t{{lanes[0], lanes[1], lanes[2], lanes[3]}}));
}
ZELTORA_ALWAYS_INLINE float32x4_t LoadRun(const float* from) { return vld1q_f32(from); }
ZELTORA_ALWAYS_INLINE uint8x8_t LoadRun(const uint8_t* from) { return vld1_u8(from); }

// `count` columns of up to 4 rows, one lane each; null rows are missing channels. kWhole: a multiple of the
// vector.
template <class T, bool kWhole>
ZELTORA_ALWAYS_INLINE void Interleave(const std::array<const T*, 4>& rows, int64_t count, T* to) {
  constexpr int kRun = kBlockColumns<T>;  // of a vector
  using Run = decltype(LoadRun(rows[0]));
  int64_t x = 0;
  for (; x + kRun <= count; x += kRun) {
    std::array<Run, 4> lanes;
    // A missing channel contributes zeros, and its null pointer is never moved or read.
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = rows[lane] ? LoadRun(rows[lane] + x) : Run{};
    StoreInterleaved(to + 4 * x, lanes);
  }
  if (kWhole) return;
  for (; x < count; ++x) {
    for (int lane = 0; lane < 4; ++lane) to[4 * x + lane] = rows[lane] ? rows[lane][x] : T{0};
  }
}

// Rows whose runs all lie inside the input take whole vectors; the block at the right edge takes what exists.
template <class T>
void BuildStrip(const Volume<const T>& in, int first_channel, int channels, int64_t first_row,
                int64_t first_column, const StripShape& strip, T* to) {
  // Padding columns count as well, since whole vectors read them. For bytes with 16 stored columns
  // and an input of width 20, first_column 8 leaves 12 present: one vector of 8, 4 single columns
  // and 4 columns of zeros.
  const int64_t stored = strip.row_stride / 4,
                present = std::clamp<int64_t>(in.width - first_column, 0, stored);
  const bool whole = present == stored;
  for (int chunk = 0; 4 * chunk < channels; ++chunk) {
    std::array<const T*, 4> first{};
    // Lanes beyond `channels` keep their null pointer, which Interleave turns into zeros. Rows,
    // unlike columns, are not clipped, so first_row + strip.rows must lie inside the input.
    for (int lane = 0; lane < 4 && 4 * chunk + lane < channels; ++lane)
      first[lane] = in.row(first_channel + 4 * chunk + lane, 0, static_cast<int>(first_row)) + first_column;
    T* const chunk_strip = to + chunk * strip.chunk_stride;
    for (int d = 0; d < in.depth; ++d) {
      for (int64_t r = 0; r < strip.rows; ++r) {
        const ptrdiff_t offset = d * in.slice_pitch() + r * in.pitch;
        std::array<const T*, 4> rows;
        for (int lane = 0; lane < 4; ++lane) rows[lane] = first[lane] ? first[lane] + offset : nullptr;
        T* const row = chunk_strip + d * strip.slice_stride + r * strip.row_stride;
        if (whole) {
          Interleave<T, true>(rows, stored, row);
        } else {
          Interleave<T, false>(rows, present, row);
          // The strip is reused from block to block. Without this, columns of an earlier block
          // would remain here and be summed by the kernels, which compute a full block of columns
          // every time.
          std::fill(row + 4 * present, row + 4 * stored, T{0});
        }
      }
    }
  }
}

// The step of a window along W: fixed by a kernel, or the frame's.
template <int kTaps, int kStride>
struct RowWindow {
  // A template argument of 0 leaves the value to the frame. Fixing the taps also fixes the
  // dilation at 1, so such a kernel suits no window dilated along W.
  int taps, stride, dilation;

  explicit RowWindow(const AxisWindow& w)
      : taps(kTaps ? kTaps : w.kernel),
        stride(kStride ? kStride : w.stride),
        dilation(kTaps ? 1 : w.dilation) {}
};

// Calls visit(strip row, weights of the row's first tap for the chunk's first channel) for every kernel
// row of every kernel slice of the output slice.
template <class T, class Visit>
ZELTORA_ALWAYS_INLINE void ForEachKernelRow(const Conv3dBlockFrame<T>& f, const T* chunk, const T* weights,
                                            int taps_w, Visit visit) {
  // The output slice picks its place in depth here, but rows need the kernel's part only, as the
  // strip begins at the output row's first input row. Each tap has 4 weights, one for each output
  // channel of the block: kernel slice 2, row 1 of a 3x3x3 window starts at (2 * 3 + 1) * 3 * 4 =
  // 84.
  const AxisWindow &wd = f.window[kDepth], &wh = f.window[kRows];
  for (int kd = 0; kd < wd.kernel; ++kd) {
    const T* const slice = chunk + (f.slice * wd.stride + kd * wd.dilation) * f.slice_stride;
    for (int kh = 0; kh < wh.kernel; ++kh)
      visit(slice + kh * wh.dilation * f.row_stride, weights + (kd * wh.kernel + kh) * taps_w * 4);
  }
}

// Float: a vector of 4 output channels for each of 4 columns.
using FloatSums = std::array<float32x4_t, 4>;

// Lane l of a strip column holds input channel l of the chunk and multiplies that channel's 4
// weights, one for each output channel. channel_stride leads from one input channel's weights to
// the next.
template <int kLanes, int kTaps, int kStride>
ZELTORA_ALWAYS_INLINE void AddFloatChunk(FloatSums& sums, const Conv3dBlockFrame<float>& f,
                                         const float* chunk, const float* weights, ptrdiff_t channel_stride) {
  const RowWindow<kTaps, kStride> w(f.window[kColumns]);
  ForEachKernelRow(f, chunk, weights, w.taps, [&](const float* row, const float* taps) ZELTORA_INLINE_LAMBDA {
#pragma GCC unroll 3
    for (int kw = 0; kw < w.taps; ++kw) {
      Unroll<4>([&](auto q) ZELTORA_INLINE_LAMBDA {
        const float32x4_t column = vld1q_f32(row + (q * w.stride + kw * w.dilation) * 4);
        Unroll<kLanes>([&](auto lane) ZELTORA_INLINE_LAMBDA {
          const float32x4_t tap = vld1q_f32(taps + lane * channel_stride + kw * 4);
          // The nesting fixes the order in which products are rounded into a sum: tap by tap, and
          // lane by lane within a tap. Swapping those two loops can change the results.
          sums[q] = vfmaq_laneq_f32(sums[q], tap, column, decltype(lane)::value);
        });
      });
    }
  });
}

// Bytes: a vector of 4 output channels for each of 8 columns.
using ByteSums = std::array<int32x4_t, 8>;

ZELTORA_ALWAYS_INLINE int16x4_t LoadFour(const uint8_t* from) {
  uint32_t four;
  std::memcpy(&four, from, sizeof(four));
  return vget_low_s16(vreinterpretq_s16_u16(vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(four)))));
}

// The difference wraps in unsigned 16 bits and is then read as signed: 3 less 128 gives 65411,
// which is -125.
ZELTORA_ALWAYS_INLINE int16x4_t LoadFourLess(const uint8_t* from, uint8x8_t zero_point) {
  uint32_t four;
  std::memcpy(&four, from, sizeof(four));
  return vget_low_s16(vreinterpretq_s16_u16(vsubl_u8(vreinterpret_u8_u32(vdup_n_u32(four)), zero_point)));
}

// The 3 taps of a kernel row of a table kernel: the widened strip row in pairs of columns, and for each input
// channel the 4 outputs' weights of taps 0 and 1, then of tap 2.
template <int kLanes, int kStride>
ZELTORA_ALWAYS_INLINE void AddByteRowOfThree(ByteSums& sums, const uint8_t* row, const uint8_t* taps,
                                             ptrdiff_t channel_stride, uint8x8_t zero_point) {
  // Eight windows of 3 taps span 7 * kStride + 3 columns: 10 for stride 1 and 17 for stride 2,
  // hence 5 or 9 pairs. A load takes two pairs, so the last one reads 2 or 3 columns beyond the
  // windows, into those that pad the strip row to whole vectors.
  constexpr int kPairs = (7 * kStride + 3 + 1) / 2;
  std::array<int16x8_t, kPairs> pairs;
  Unroll<(kPairs + 1) / 2>([&](auto i) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t bytes = vld1q_u8(row + 16 * i);
    pairs[2 * i] = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(bytes)));
    if constexpr (2 * i + 1 < kPairs) pairs[2 * i + 1] = vreinterpretq_s16_u16(vmovl_high_u8(bytes));
  });
  Unroll<kLanes>([&](auto lane) ZELTORA_INLINE_LAMBDA {
    const uint8_t* const weights = taps + lane * channel_stride;
    const int16x8_t first = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(weights), zero_point));
    // A kernel row has 12 weights for each input channel, so an 8-byte load here would run 4 bytes
    // past them.
    const int16x4_t third = LoadFourLess(weights + 8, zero_point);
    Unroll<8>([&](auto t) ZELTORA_INLINE_LAMBDA {
      // A column sits in pair column / 2, in lanes 0 to 3 if even and 4 to 7 if odd. With stride
      // 2, t = 3 uses columns 6 and 7, the two halves of pair 3, and column 8, the lower half of
      // pair 4.
      constexpr int kColumn = t * kStride;
      sums[t] = vmlal_laneq_s16(sums[t], vget_low_s16(first), pairs[kColumn / 2], kColumn % 2 * 4 + lane);
      sums[t] = vmlal_high_laneq_s16(sums[t], first, pairs[(kColumn + 1) / 2], (kColumn + 1) % 2 * 4 + lane);
      sums[t] = vmlal_laneq_s16(sums[t], third, pairs[(kColumn + 2) / 2], (kColumn + 2) % 2 * 4 + lane);
    });
  });
}

template <int kLanes, int kTaps, int kStride>
ZELTORA_ALWAYS_INLINE void AddByteChunk(ByteSums& sums, const Conv3dBlockFrame<uint8_t>& f,
                                        const uint8_t* chunk, const uint8_t* weights,
                                        ptrdiff_t channel_stride) {
  const RowWindow<kTaps, kStride> w(f.window[kColumns]);
  const uint8x8_t zero_point = vdup_n_u8(f.weight_zero_point);
  ForEachKernelRow(f, chunk, weights, w.taps,
                   [&](const uint8_t* row, const uint8_t* taps) ZELTORA_INLINE_LAMBDA {
                     // The row function takes its stride from kStride alone, so a kernel with 3
                     // fixed taps must fix its stride as well; 0 would give all eight sums the
                     // same columns.
                     if constexpr (kTaps == 3) {
                       AddByteRowOfThree<kLanes, kStride>(sums, row, taps, channel_stride, zero_point);
                     } else {
                       for (int kw = 0; kw < w.taps; ++kw) {
                         std::array<int16x4_t, kLanes> weight;
                         Unroll<kLanes>([&](auto lane) ZELTORA_INLINE_LAMBDA {
                           weight[lane] = LoadFourLess(taps + lane * channel_stride + kw * 4, zero_point);
                         });
                         Unroll<8>([&](auto t) ZELTORA_INLINE_LAMBDA {
                           const int16x4_t column = LoadFour(row + (t * w.stride + kw * w.dilation) * 4);
                           Unroll<kLanes>([&](auto lane) ZELTORA_INLINE_LAMBDA {
                             sums[t] = vmlal_lane_s16(sums[t], weight[lane], column, decltype(lane)::value);
                           });
                         });
                       }
                     }
                   });
}

// Full chunks of 4 input channels, then the channels that are left; no weight of a missing one is read.
template <class T, int kTaps, int kStride, class Sums>
ZELTORA_ALWAYS_INLINE void AddGroupedChunks(Sums& sums, const Conv3dBlockFrame<T>& f) {
  const RowWindow<kTaps, kStride> w(f.window[kColumns]);
  const ptrdiff_t channel_stride = ptrdiff_t{f.window[kDepth].kernel} * f.window[kRows].kernel * w.taps * 4;
  const auto add = [&]<int kLanes>(int first) ZELTORA_INLINE_LAMBDA {
    const T* const chunk = f.strip + first / 4 * f.chunk_stride;
    const T* const weights = f.weights + first * channel_stride;
    if constexpr (sizeof(T) == 1) {
      AddByteChunk<kLanes, kTaps, kStride>(sums, f, chunk, weights, channel_stride);
    } else {
      AddFloatChunk<kLanes, kTaps, kStride>(sums, f, chunk, weights, channel_stride);
    }
  };
  // The lane operands must be compile-time constants, hence one instantiation for each channel
  // count. Ten inputs run as 4, 4 and 2.
  int first = 0;
  for (; first + 4 <= f.inputs; first += 4) add.template operator()<4>(first);
  switch (f.inputs - first) {
    case 3:
      return add.template operator()<3>(first);
    case 2:
      return add.template operator()<2>(first);
    case 1:
      return add.template operator()<1>(first);
    default:
      return;
  }
}

template <class T, int kTaps, int kStride>
void GroupedBlock(const Conv3dBlockFrame<T>* frame) {
  const Conv3dBlockFrame<T>& f = *frame;
  // Each column starts from the same vector of biases. The sums of a full block are computed even
  // where fewer columns are left, and f.columns tells StoreBlock how many the output has.
  const auto start = f.stage->BlockBias(f.target.first_channel, f.target.channels);
  std::array<std::remove_const_t<decltype(start)>, kBlockColumns<T>> sums;
  sums.fill(start);
  AddGroupedChunks<T, kTaps, kStride>(sums, f);
  f.stage->template StoreBlock<kBlockColumns<T>>(sums, f.target, f.columns);
}

// Depthwise: lane c of a strip column meets output channel c alone.
template <class T>
void DepthwiseBlock(const Conv3dBlockFrame<T>* frame) {
  const Conv3dBlockFrame<T>& f = *frame;
  const auto start = f.stage->BlockBias(f.target.first_channel, f.target.channels);
  std::array<std::remove_const_t<decltype(start)>, kBlockColumns<T>> sums;
  sums.fill(start);
  const RowWindow<0, 0> w(f.window[kColumns]);
  const uint8x8_t zero_point = vdup_n_u8(f.weight_zero_point);
  // f.inputs is no count here: RunBlocks puts the block's index j / 4 in it, which selects the
  // strip chunk that holds the same 4 channels as the output block.
  ForEachKernelRow(
      f, f.strip + f.inputs * f.chunk_stride, f.weights, w.taps, [&](const T* row, const T* taps) {
        for (int kw = 0; kw < w.taps; ++kw) {
          Unroll<kBlockColumns<T>>([&](auto t) ZELTORA_INLINE_LAMBDA {
            const T* const column = row + (t * w.stride + kw * w.dilation) * 4;
            if constexpr (sizeof(T) == 1) {
              sums[t] = vmlal_s16(sums[t], LoadFourLess(taps + kw * 4, zero_point), LoadFour(column));
            } else {
              sums[t] = vfmaq_f32(sums[t], vld1q_f32(taps + kw * 4), vld1q_f32(column));
            }
          });
        }
      });
  f.stage->template StoreBlock<kBlockColumns<T>>(sums, f.target, f.columns);
}

// The names do not tell the kind of kernel: Generic is the depthwise kernel for floats, but the
// grouped fallback for bytes. Depthwise frames do not consult the tables.
template <class T>
auto BlockKernel(const Conv3dFrame<T>& frame, bool depthwise) {
  if constexpr (sizeof(T) == 1) {
    if (depthwise) return mf_Kivo_Conv3D_GenericDW_Neon_U8;
    const ByteBlockKernel kernel = FindKernel(kByteBlockKernels, frame.window, false);
    return kernel ? kernel : mf_Kivo_Conv3D_Generic_Neon_U8;
  } else {
    if (depthwise) return mf_Kivo_Conv3D_Generic_Neon_FL;
    const FloatBlockKernel kernel = FindKernel(kFloatBlockKernels, frame.window, false);
    return kernel ? kernel : mf_Kivo_Conv3D_Grouped_Neon_FL;
  }
}

}  // namespace

// The kernels listed fix taps, stride and dilation along the columns only; those of depth and rows
// are still read from the frame. The column values of an entry must agree with the template
// arguments of its kernel below.
constinit const Conv3dKernelTable<FloatBlockKernel> kFloatBlockKernels = {{
    {{3, 3, 3, 1, 1, 1, 1, 1, 1}, 0, mf_Kivo_Conv3D_3x3x3s1_Neon_FL},
    {{3, 3, 3, 2, 2, 2, 1, 1, 1}, 0, mf_Kivo_Conv3D_3x3x3s2_Neon_FL},
}};

constinit const Conv3dKernelTable<ByteBlockKernel> kByteBlockKernels = {{
    {{3, 3, 3, 1, 1, 1, 1, 1, 1}, 0, mf_Kivo_Conv3D_3x3x3s1_Neon_U8},
    {{3, 3, 3, 2, 2, 2, 1, 1, 1}, 0, mf_Kivo_Conv3D_3x3x3s2_Neon_U8},
}};

void mf_Kivo_Conv3D_3x3x3s1_Neon_FL(const Conv3dBlockFrame<float>* frame) {
  GroupedBlock<float, 3, 1>(frame);
}
void mf_Kivo_Conv3D_3x3x3s2_Neon_FL(const Conv3dBlockFrame<float>* frame) {
  GroupedBlock<float, 3, 2>(frame);
}
void mf_Kivo_Conv3D_Grouped_Neon_FL(const Conv3dBlockFrame<float>* frame) {
  GroupedBlock<float, 0, 0>(frame);
}
void mf_Kivo_Conv3D_Generic_Neon_FL(const Conv3dBlockFrame<float>* frame) { DepthwiseBlock(frame); }
void mf_Kivo_Conv3D_3x3x3s1_Neon_U8(const Conv3dBlockFrame<uint8_t>* frame) {
  GroupedBlock<uint8_t, 3, 1>(frame);
}
void mf_Kivo_Conv3D_3x3x3s2_Neon_U8(const Conv3dBlockFrame<uint8_t>* frame) {
  GroupedBlock<uint8_t, 3, 2>(frame);
}
void mf_Kivo_Conv3D_Generic_Neon_U8(const Conv3dBlockFrame<uint8_t>* frame) {
  GroupedBlock<uint8_t, 0, 0>(frame);
}
void mf_Kivo_Conv3D_GenericDW_Neon_U8(const Conv3dBlockFrame<uint8_t>* frame) { DepthwiseBlock(frame); }

// Builds one strip for each group, output row and block of columns, and computes all output
// channel blocks and slices from it before the next strip overwrites it. Depthwise runs as a
// single group whose strip holds every input channel.
template <class T>
void RunBlocks(const Conv3dFrame<T>& frame, bool depthwise) {
  const Volume<const T>& in = frame.input;
  const Volume<T>& out = frame.output;
  const int groups = depthwise ? 1 : frame.group;
  if (groups < 1 || out.height < 1) return;
  const auto kernel = BlockKernel(frame, depthwise);
  const int inputs = in.channels / groups, outputs = out.channels / groups;
  const std::array<AxisWindow, 3>& window = frame.window;
  const ptrdiff_t taps = ptrdiff_t{window[kDepth].kernel} * window[kRows].kernel * window[kColumns].kernel;
  const StripShape strip = StripOf(frame);
  // frame.work must have room for one strip: chunk_stride values for each 4 input channels of a
  // group, a partial chunk counting as a whole one.
  T* const strip_data = static_cast<T*>(frame.work);
  constexpr int kColumnsPerCall = kBlockColumns<T>;

  for (int g = 0; g < groups; ++g) {
    // Weights are stored in blocks of 4 output channels, the last one padded: a group with 6
    // outputs takes the room of 8.
    const T* const group_weights = frame.weights + g * ptrdiff_t{(outputs + 3) / 4 * 4} * inputs * taps;
    for (int oh = 0; oh < out.height; ++oh) {
      for (int ow = 0; ow < out.width; ow += kColumnsPerCall) {
        BuildStrip(in, g * inputs, inputs, int64_t{oh} * window[kRows].stride,
                   int64_t{ow} * window[kColumns].stride, strip, strip_data);
        for (int j = 0; j < outputs; j += 4) {
          const int channel = g * outputs + j;
          // j is a multiple of 4, so either weight offset lands on the start of a block: an output
          // has `taps` weights if depthwise, else inputs * taps. The last block may be smaller, 6
          // outputs giving blocks of 4 and 2.
          Conv3dBlockFrame<T> call = {
              .strip = strip_data,
              .chunk_stride = strip.chunk_stride,
              .slice_stride = strip.slice_stride,
              .row_stride = strip.row_stride,
              .weights = depthwise ? frame.weights + j * taps : group_weights + j * inputs * taps,
              .inputs = depthwise ? j / 4 : inputs,
              .window = window,
              .stage = &frame.stage,
              .weight_zero_point = frame.weight_zero_point,
              .target = {nullptr, out.pitch, out.channel_pitch(), channel, std::min(4, outputs - j)},
              .columns = std::min(kColumnsPerCall, out.width - ow)};
          // Just the slice and the output address change from call to call; strip and weights stay
          // as they are.
          for (int od = 0; od < out.depth; ++od) {
            call.slice = od;
            call.target.data = out.row(channel, od, oh) + ow;
            kernel(&call);
          }
        }
      }
    }
  }
}

// The template is defined in this source file, so callers elsewhere link against these two
// instances.
template void RunBlocks(const Conv3dFrame<float>&, bool);
template void RunBlocks(const Conv3dFrame<uint8_t>&, bool);

}  // namespace zeltora::nn::conv3d
