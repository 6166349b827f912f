// What differs between the float32 and the uint8 form of a convolution kernel before its sums are complete:
// how inputs and weights are loaded and widened, and how they are multiplied. Bytes become 16-bit operands, a
// weight less its zero point, and their sums wrap in 32 bits. int16_t is for transformed bytes.
//
// A vector of sums holds either four output channels of one pixel (Sums), or neighbouring pixels of one
// channel (ColumnSums). register_tile.h has a tile for each.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "base/neon.h"

namespace zeltora::nn {

template <class T>
struct ConvTraits;

template <>
struct ConvTraits<float> {
  using Sums = float32x4_t;
  using ColumnSums = float32x4_t;
  using Vector = float32x4_t;
  using Operand = float32x4_t;
  static constexpr int kLanes = 4;  // of a Vector, and the pixels of ColumnSums

  // The Vector at kStart of a run of kCount inputs. Nothing outside the run is read.
  template <int kCount, int kStart>
  static ZELTORA_ALWAYS_INLINE Vector LoadInputs(const float* run) {
    static_assert(kCount >= kLanes);
    return vld1q_f32(run + kStart);
  }
  template <int kLane>
  static ZELTORA_ALWAYS_INLINE Operand Broadcast(Vector inputs) {
    return vdupq_n_f32(vgetq_lane_f32(inputs, kLane));
  }
  // The four weights of one of a block's next kCount taps.
  template <int kCount, int kTap>
  ZELTORA_ALWAYS_INLINE Operand LoadTap(const float* block) const {
    return vld1q_f32(block + 4 * kTap);
  }
  // The last tap but one of an odd count, for the tiles that load it twice.
  template <int kCount>
  ZELTORA_ALWAYS_INLINE Operand LoadTwinTap(const float* block) const {
    return LoadTap<kCount, kCount - 2>(block);
  }
  static ZELTORA_ALWAYS_INLINE Sums MultiplyAdd(Sums sums, Operand a, Operand b) {
    return vfmaq_f32(sums, a, b);
  }

  ZELTORA_ALWAYS_INLINE Vector SpreadWeight(float weight) const { return vdupq_n_f32(weight); }
  static ZELTORA_ALWAYS_INLINE ColumnSums SpreadSums(Sums same) { return same; }

  // What the three taps of a kernel row meet for kLanes pixels. Reads 8 values at stride 1, and 9 at
  // stride 2.
  template <int kStride>
  static ZELTORA_ALWAYS_INLINE std::array<Vector, 3> LoadTapColumns(const float* row) {
    if constexpr (kStride == 1) {
      const float32x4_t low = vld1q_f32(row), high = vld1q_f32(row + 4);
      return {low, vextq_f32(low, high, 1), vextq_f32(low, high, 2)};
    } else {
      const float32x4x2_t split = vld2q_f32(row);
      return {split.val[0], split.val[1], vextq_f32(split.val[0], vdupq_n_f32(row[8]), 1)};
    }
  }
};

struct IntegerConvTraits {
  using Sums = int32x4_t;
  using ColumnSums = std::array<int32x4_t, 2>;
  using Vector = int16x8_t;
  using Operand = int16x4_t;
  static constexpr int kLanes = 8;

  template <int kLane>
  static ZELTORA_ALWAYS_INLINE Operand Broadcast(Vector inputs) {
    return vdup_n_s16(vgetq_lane_s16(inputs, kLane));
  }
  static ZELTORA_ALWAYS_INLINE Sums MultiplyAdd(Sums sums, Operand a, Operand b) {
    return vaddq_s32(sums, vmull_s16(a, b));
  }
  static ZELTORA_ALWAYS_INLINE ColumnSums MultiplyAdd(ColumnSums sums, Vector a, Vector b) {
    return {MultiplyAdd(sums[0], Half<0>(a), Half<0>(b)), MultiplyAdd(sums[1], Half<1>(a), Half<1>(b))};
  }
  static ZELTORA_ALWAYS_INLINE ColumnSums SpreadSums(Sums same) { return {same, same}; }

  template <int kHalf>
  static ZELTORA_ALWAYS_INLINE Operand Half(Vector both) {
    return kHalf == 0 ? vget_low_s16(both) : vget_high_s16(both);
  }
};

template <>
struct ConvTraits<int16_t> : IntegerConvTraits {
  template <int kCount, int kStart>
  static ZELTORA_ALWAYS_INLINE Vector LoadInputs(const int16_t* run) {
    static_assert(kStart + kLanes <= kCount || kStart + 4 == kCount);
    if constexpr (kStart + kLanes <= kCount) return vld1q_s16(run + kStart);
    return vcombine_s16(vld1_s16(run + kStart), vdup_n_s16(0));
  }
  template <int kCount, int kTap>
  ZELTORA_ALWAYS_INLINE Operand LoadTap(const int16_t* block) const {
    return Half<kTap % 2>(LoadInputs<4 * kCount, kTap / 2 * 8>(block));
  }
};

template <>
struct ConvTraits<uint8_t> : IntegerConvTraits {
  explicit ConvTraits(uint8_t weight_zero_point) : zero_point_(vdupq_n_u8(weight_zero_point)) {}

  template <int kCount, int kStart>
  static ZELTORA_ALWAYS_INLINE Vector LoadInputs(const uint8_t* run) {
    static_assert(kCount >= kLanes);
    return Widen(LoadBytes<kCount, kStart>(run));
  }
  // An odd count ends in a lone tap, which would fill only half a widened vector; a compiler then widens that
  // half in two steps. So the last tap comes from the last eight bytes, and the other half of that vector is
  // a twin of the tap before it.
  template <int kCount, int kTap>
  ZELTORA_ALWAYS_INLINE Operand LoadTap(const uint8_t* block) const {
    if constexpr (kCount % 2 == 1 && kCount > 1 && kTap == kCount - 1)
      return Half<1>(LoadLastTwo<kCount>(block));
    constexpr int kStart = kTap / 2 * 8;
    const uint8x8_t zero_point = kStart % 16 == 0 ? vget_low_u8(zero_point_) : vget_high_u8(zero_point_);
    return Half<kTap % 2>(vreinterpretq_s16_u16(vsubl_u8(LoadBytes<4 * kCount, kStart>(block), zero_point)));
  }
  template <int kCount>
  ZELTORA_ALWAYS_INLINE Operand LoadTwinTap(const uint8_t* block) const {
    static_assert(kCount % 2 == 1 && kCount > 1);
    return Half<0>(LoadLastTwo<kCount>(block));
  }

  ZELTORA_ALWAYS_INLINE Vector SpreadWeight(uint8_t weight) const {
    return vreinterpretq_s16_u16(vsubl_u8(vdup_n_u8(weight), vget_low_u8(zero_point_)));
  }

  // Reads 16 bytes at stride 1, and 17 at stride 2.
  template <int kStride>
  static ZELTORA_ALWAYS_INLINE std::array<Vector, 3> LoadTapColumns(const uint8_t* row) {
    if constexpr (kStride == 1) {
      const Vector low = LoadInputs<16, 0>(row), high = LoadInputs<16, 8>(row);
      return {low, vextq_s16(low, high, 1), vextq_s16(low, high, 2)};
    } else {
      const uint8x8x2_t split = vld2_u8(row);
      const Vector even = Widen(split.val[0]);
      return {even, Widen(split.val[1]), vextq_s16(even, vdupq_n_s16(row[16]), 1)};
    }
  }

  static ZELTORA_ALWAYS_INLINE Vector Widen(uint8x8_t bytes) {
    return vreinterpretq_s16_u16(vmovl_u8(bytes));
  }

 private:
  // Eight bytes, or a run's last four. Where it can, it names a load of sixteen, which two calls then share.
  template <int kCount, int kStart>
  static ZELTORA_ALWAYS_INLINE uint8x8_t LoadBytes(const uint8_t* run) {
    if constexpr (kStart % 8 == 0 && kStart / 16 < kCount / 16) {
      const uint8x16_t both = vld1q_u8(run + kStart / 16 * 16);
      return kStart % 16 == 0 ? vget_low_u8(both) : vget_high_u8(both);
    } else if constexpr (kStart + 8 <= kCount) {
      return vld1_u8(run + kStart);
    } else {
      uint32_t four;
      std::memcpy(&four, run + kStart, sizeof(four));
      return vreinterpret_u8_u32(vdup_n_u32(four));
    }
  }

  template <int kCount>
  ZELTORA_ALWAYS_INLINE Vector LoadLastTwo(const uint8_t* block) const {
    return vreinterpretq_s16_u16(vsubl_u8(vld1_u8(block + 4 * kCount - 8), vget_low_u8(zero_point_)));
  }

  uint8x16_t zero_point_;
};

}  // namespace zeltora::nn
