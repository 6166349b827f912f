// Where a convolution's sums start and end: at the bias, and in the output planes, float32 ones activated and
// integer ones requantised. Only the bias and slopes of channels that exist are read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/neon.h"
#include "base/unroll.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/weight_layouts.h"

namespace zeltora::nn {

// Where a tile of one block of output channels goes.
template <class T>
struct TileTarget {
  T* data = nullptr;  // the tile's first pixel in the first of the channels
  ptrdiff_t row_pitch = 0;
  ptrdiff_t channel_pitch = 0;
  int first_channel = 0;          // indexes bias and slopes
  int channels = kBlockChannels;  // 1 .. 4

  TileTarget Moved(ptrdiff_t rows, ptrdiff_t columns) const {
    return {data + rows * row_pitch + columns, row_pitch, channel_pitch, first_channel, channels};
  }
};

// values[first ..] in the lanes; zeros from `count` on, and for null.
template <class Lanes, class T>
ZELTORA_ALWAYS_INLINE Lanes LoadChannelValues(const T* values, int first, int count) {
  if (!values) return Lanes{};
  values += first;
  if (count < kBlockChannels)
    return Lanes{values[0], count > 1 ? values[1] : 0, count > 2 ? values[2] : 0, 0};
  Lanes lanes;
  std::memcpy(&lanes, values, sizeof(lanes));
  return lanes;
}

ZELTORA_ALWAYS_INLINE std::array<float32x4_t, 4> Transposed(float32x4_t a, float32x4_t b, float32x4_t c,
                                                            float32x4_t d) {
  const float32x4_t low_ac = vzip1q_f32(a, c), low_bd = vzip1q_f32(b, d);
  const float32x4_t high_ac = vzip2q_f32(a, c), high_bd = vzip2q_f32(b, d);
  return {vzip1q_f32(low_ac, low_bd), vzip2q_f32(low_ac, low_bd), vzip1q_f32(high_ac, high_bd),
          vzip2q_f32(high_ac, high_bd)};
}

template <class T>
struct ConvOutput;

template <>
struct ConvOutput<float> {
  const float* bias = nullptr;                           // null: 0
  const float* slopes = nullptr;                         // null: 0
  FusedActivation activation = FusedActivation::kNone;   // an unknown code is none
  float limit = std::numeric_limits<float>::infinity();  // of kRelu and kRelu6

  ZELTORA_ALWAYS_INLINE float32x4_t BlockBias(int first_channel, int channels) const {
    return LoadChannelValues<float32x4_t>(bias, first_channel, channels);
  }
  ZELTORA_ALWAYS_INLINE float32x4_t ChannelBias(int channel) const {
    return vdupq_n_f32(bias ? bias[channel] : 0);
  }

  // Rows of kColumns pixels, each pixel a vector of the target's channels. `columns` of them are stored,
  // which may be fewer only within a row's last four.
  template <int kColumns, size_t kPixels>
  ZELTORA_ALWAYS_INLINE void StoreBlock(std::array<float32x4_t, kPixels> sums,
                                        const TileTarget<float>& target, int columns = kColumns) const {
    constexpr int kSquares = (kColumns + 3) / 4;
    const TileTarget<float> to = target;
    Activate(sums, [&] { return LoadChannelValues<float32x4_t>(slopes, to.first_channel, to.channels); });
    Unroll<kPixels / kColumns>([&](int row) ZELTORA_INLINE_LAMBDA {
      const auto pixel = [&](int x) ZELTORA_INLINE_LAMBDA {
        return sums[row * kColumns + std::min(x, kColumns - 1)];
      };
      std::array<std::array<float32x4_t, 4>, kSquares> squares;
      Unroll<kSquares>([&](int s) ZELTORA_INLINE_LAMBDA {
        squares[s] = Transposed(pixel(4 * s), pixel(4 * s + 1), pixel(4 * s + 2), pixel(4 * s + 3));
      });
      Unroll<kBlockChannels>([&](int c) ZELTORA_INLINE_LAMBDA {
        if (c > 0 && c >= to.channels) return;
        float* const out = to.data + c * to.channel_pitch + row * to.row_pitch;
        Unroll<kSquares>(
            [&](int s) ZELTORA_INLINE_LAMBDA { StoreVector<kSquares>(out, s, squares[s][c], columns); });
      });
    });
  }

  // The same for the target's first channel alone, each vector four neighbouring pixels.
  template <int kColumns, size_t kVectors>
  ZELTORA_ALWAYS_INLINE void StoreChannel(std::array<float32x4_t, kVectors> sums,
                                          const TileTarget<float>& target, int columns = kColumns) const {
    constexpr int kPerRow = (kColumns + 3) / 4;
    const TileTarget<float> to = target;
    Activate(sums, [&] { return vdupq_n_f32(slopes ? slopes[to.first_channel] : 0); });
    Unroll<kVectors>([&](int v) ZELTORA_INLINE_LAMBDA {
      StoreVector<kPerRow>(to.data + v / kPerRow * to.row_pitch, v % kPerRow, sums[v], columns);
    });
  }

  // Rows of eight pixels, each as a vector of its even pixels and one of its odd pixels. `kind` is the
  // activation, or a constant that Unswitched gave.
  template <size_t kVectors, class Kind>
  ZELTORA_ALWAYS_INLINE void StoreChannelSplit(std::array<float32x4_t, kVectors> sums,
                                               const TileTarget<float>& target, Kind kind) const {
    const TileTarget<float> to = target;
    Activate(
        sums, [&] { return vdupq_n_f32(slopes ? slopes[to.first_channel] : 0); }, kind);
    Unroll<kVectors / 2>([&](int row) ZELTORA_INLINE_LAMBDA {
      vst2q_f32(to.data + row * to.row_pitch, (float32x4x2_t{{sums[2 * row], sums[2 * row + 1]}}));
    });
  }

  // Calls body(the activation as a std::integral_constant), so that the loops inside test it at compile
  // time. ReLU and ReLU6 differ only in `limit`.
  template <class Body>
  ZELTORA_ALWAYS_INLINE void Unswitched(Body body) const {
    using enum FusedActivation;
    switch (activation) {
      case kRelu:
      case kRelu6:
        return body(std::integral_constant<FusedActivation, kRelu>{});
      case kPrelu:
        return body(std::integral_constant<FusedActivation, kPrelu>{});
      default:
        return body(std::integral_constant<FusedActivation, kNone>{});
    }
  }

 private:
  template <size_t kCount, class LoadSlopes>
  ZELTORA_ALWAYS_INLINE void Activate(std::array<float32x4_t, kCount>& sums, LoadSlopes load_slopes) const {
    Activate(sums, load_slopes, activation);
  }
  template <size_t kCount, class LoadSlopes, class Kind>
  ZELTORA_ALWAYS_INLINE void Activate(std::array<float32x4_t, kCount>& sums, LoadSlopes load_slopes,
                                      Kind kind) const {
    if (kind == FusedActivation::kRelu || kind == FusedActivation::kRelu6) {
      const float32x4_t top = vdupq_n_f32(limit);
      Unroll<kCount>([&](int i) ZELTORA_INLINE_LAMBDA { sums[i] = vminq_f32(ReluLanes(sums[i]), top); });
    } else if (kind == FusedActivation::kPrelu) {
      const float32x4_t slope = load_slopes();
      Unroll<kCount>([&](int i) ZELTORA_INLINE_LAMBDA { sums[i] = PreluLanes(sums[i], slope); });
    }
  }

  template <int kPerRow>
  static ZELTORA_ALWAYS_INLINE void StoreVector(float* row, int index, float32x4_t values, int columns) {
    float* const to = row + 4 * index;
    const int count = columns - 4 * index;
    if (index < kPerRow - 1 || count >= 4) return vst1q_f32(to, values);
    if (count == 1) return vst1q_lane_f32(to, values, 0);
    vst1_f32(to, vget_low_f32(values));
    if (count == 3) vst1q_lane_f32(to + 2, values, 2);
  }
};

// Its rows are whole multiples of eight pixels.
template <>
struct ConvOutput<uint8_t> {
  const int32_t* bias;  // null: 0
  VectorRequantizer requantize;

  ZELTORA_ALWAYS_INLINE int32x4_t BlockBias(int first_channel, int channels) const {
    return LoadChannelValues<int32x4_t>(bias, first_channel, channels);
  }
  ZELTORA_ALWAYS_INLINE int32x4_t ChannelBias(int channel) const {
    return vdupq_n_s32(bias ? bias[channel] : 0);
  }

  // It transposes the finished bytes, which takes a quarter of the work of transposing the sums. A run of
  // eight pixels unzips into the even and the odd channels; two runs of a row unzip once more into sixteen
  // pixels of each channel, and a lone run into eight.
  template <int kColumns, size_t kPixels>
  ZELTORA_ALWAYS_INLINE void StoreBlock(const std::array<int32x4_t, kPixels>& sums,
                                        const TileTarget<uint8_t>& target, int = kColumns) const {
    static_assert(kColumns % 8 == 0);
    constexpr int kPerRow = kColumns / 8, kRuns = kPixels / 8;
    const TileTarget<uint8_t> to = target;
    std::array<std::array<uint8x16_t, 2>, kRuns> parities;  // even and odd channels, two bytes a pixel
    Unroll<kRuns>([&](int run) ZELTORA_INLINE_LAMBDA {
      const int32x4_t* const s = &sums[8 * run];
      const uint8x16_t left = requantize(s[0], s[1], s[2], s[3]), right = requantize(s[4], s[5], s[6], s[7]);
      parities[run] = {vuzp1q_u8(left, right), vuzp2q_u8(left, right)};
    });
    Unroll<kRuns>([&](auto run) ZELTORA_INLINE_LAMBDA {
      constexpr int kInRow = run % kPerRow;
      if constexpr (kInRow % 2 == 1) return;  // stored with the run before it
      uint8_t* const out = to.data + run / kPerRow * to.row_pitch + kInRow * 8;
      const auto [even, odd] = parities[run];
      if constexpr (kInRow + 1 < kPerRow) {
        const auto [next_even, next_odd] = parities[run + 1];
        const std::array<uint8x16_t, kBlockChannels> channels = {
            vuzp1q_u8(even, next_even), vuzp1q_u8(odd, next_odd), vuzp2q_u8(even, next_even),
            vuzp2q_u8(odd, next_odd)};
        Unroll<kBlockChannels>([&](int c) ZELTORA_INLINE_LAMBDA {
          if (c == 0 || c < to.channels) vst1q_u8(out + c * to.channel_pitch, channels[c]);
        });
      } else {
        const std::array<uint8x16_t, 2> halves = {vuzp1q_u8(even, odd), vuzp2q_u8(even, odd)};  // 0 1, 2 3
        Unroll<kBlockChannels>([&](int c) ZELTORA_INLINE_LAMBDA {
          if (c > 0 && c >= to.channels) return;
          vst1_u8(out + c * to.channel_pitch,
                  c % 2 == 0 ? vget_low_u8(halves[c / 2]) : vget_high_u8(halves[c / 2]));
        });
      }
    });
  }

  template <int kColumns, size_t kRuns>
  ZELTORA_ALWAYS_INLINE void StoreChannel(const std::array<std::array<int32x4_t, 2>, kRuns>& sums,
                                          const TileTarget<uint8_t>& target, int = kColumns) const {
    static_assert(kColumns % 8 == 0);
    constexpr int kPerRow = kColumns / 8;
    const TileTarget<uint8_t> to = target;
    const VectorRequantizer to_bytes = requantize;
    Unroll<kRuns>([&](int run) ZELTORA_INLINE_LAMBDA {
      vst1_u8(to.data + run / kPerRow * to.row_pitch + run % kPerRow * 8,
              to_bytes(sums[run][0], sums[run][1]));
    });
  }
};

}  // namespace zeltora::nn
