// The expected values are the architecture's: the AArch64 run checks them, and they check the emulation.
#include "base/neon.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "base/unroll.h"

namespace zeltora {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Keeps the compiler from folding the operation under test.
float32x4_t Splat(float value) {
  const volatile float opaque = value;
  return vdupq_n_f32(opaque);
}

float First(float32x4_t v) { return vgetq_lane_f32(v, 0); }
uint32_t Bits(float32x4_t v) { return std::bit_cast<uint32_t>(First(v)); }

// A digest of `function` over every sign, exponent and ten leading mantissa bits.
template <class Function>
uint32_t Digest(Function function) {
  uint32_t digest = 0;
  for (uint32_t top = 0; top < (1 << 19); ++top) {
    digest =
        digest * 31 + (digest >> 27) + Bits(function(Splat(std::bit_cast<float>(top << 13 | (top & 1)))));
  }
  return digest;
}

TEST(Neon, EstimatesAreTheArchitectures) {
  EXPECT_EQ(Bits(vrecpeq_f32(Splat(1))), 0x3F7F8000u);
  EXPECT_EQ(Bits(vrecpeq_f32(Splat(9))), 0x3DE30000u);
  EXPECT_EQ(Bits(vrecpeq_f32(Splat(1e38f))), 0x006D0000u);
  EXPECT_EQ(Digest([](float32x4_t v) { return vrecpeq_f32(v); }), 4284291167u);
  EXPECT_EQ(Digest([](float32x4_t v) { return vrsqrteq_f32(v); }), 3813536068u);
}

TEST(Neon, MultiplyAddsRoundOnce) {
  const float32x4_t a = Splat(1 + 0x1p-12f);  // its square is 1 + 2^-11 + 2^-24, which a float cannot hold
  const float32x4_t rounded = Splat(1 + 0x1p-11f);
  const float32x4_t minus = vnegq_f32(rounded);
  EXPECT_EQ(First(vaddq_f32(minus, vmulq_f32(a, a))), 0.0f);
  EXPECT_EQ(First(vfmaq_f32(minus, a, a)), 0x1p-24f);
  EXPECT_EQ(First(vfmaq_n_f32(minus, a, First(a))), 0x1p-24f);
  EXPECT_EQ(First(vfmaq_lane_f32(minus, a, vget_low_f32(a), 1)), 0x1p-24f);
  EXPECT_EQ(First(vfmsq_f32(rounded, a, a)), -0x1p-24f);
  Unroll<4>([&](auto lane) { EXPECT_EQ(First(vfmaq_laneq_f32(minus, a, a, lane)), 0x1p-24f); });

  EXPECT_EQ(First(vrecpsq_f32(a, a)), 1 - 0x1p-11f - 0x1p-24f);
  EXPECT_EQ(First(vrecpsq_f32(Splat(0), Splat(kInf))), 2.0f);
  EXPECT_EQ(First(vrsqrtsq_f32(Splat(0), Splat(kInf))), 1.5f);
  EXPECT_EQ(First(vrsqrtsq_f32(Splat(2), Splat(0.25f))), 1.25f);
}

TEST(Neon, ConversionsSaturateAndRoundAsNamed) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    float value;
    std::array<int32_t, 4> truncated_even_away_floor;
    uint32_t as_unsigned;
  };
  const Case cases[] = {
      {2.5f, {2, 2, 3, 2}, 2},
      {-2.5f, {-2, -2, -3, -3}, 0},
      {3.5f, {3, 4, 4, 3}, 3},
      {0.49999997f, {0, 0, 0, 0}, 0},
      {3e9f, {kMax, kMax, kMax, kMax}, 3000000000u},
      {kInf, {kMax, kMax, kMax, kMax}, 0xFFFFFFFF},
      {-3e9f, {kMin, kMin, kMin, kMin}, 0},
      {kNan, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    const float32x4_t v = Splat(c.value);
    const std::array<int32_t, 4> converted = {
        vgetq_lane_s32(vcvtq_s32_f32(v), 0), vgetq_lane_s32(vcvtnq_s32_f32(v), 1),
        vgetq_lane_s32(vcvtaq_s32_f32(v), 2), vgetq_lane_s32(vcvtmq_s32_f32(v), 3)};
    EXPECT_EQ(converted, c.truncated_even_away_floor) << c.value;
    EXPECT_EQ(vgetq_lane_u32(vcvtq_u32_f32(v), 0), c.as_unsigned) << c.value;
  }
}

TEST(Neon, MaximumAndMinimumKeepNanAndOrderZeros) {
  for (const auto& [a, b] : {std::pair{kNan, 1.0f}, {1.0f, kNan}}) {
    EXPECT_TRUE(std::isnan(First(vmaxq_f32(Splat(a), Splat(b)))));
    EXPECT_TRUE(std::isnan(First(vminq_f32(Splat(a), Splat(b)))));
  }
  for (const auto& [a, b] : {std::pair{0.0f, -0.0f}, {-0.0f, 0.0f}}) {
    EXPECT_EQ(Bits(vmaxq_f32(Splat(a), Splat(b))), 0u);
    EXPECT_EQ(Bits(vminq_f32(Splat(a), Splat(b))), 0x80000000u);
  }
  EXPECT_EQ(First(vmaxq_f32(Splat(-3), Splat(2))), 2.0f);
  EXPECT_EQ(First(vminq_f32(Splat(-3), Splat(2))), -3.0f);
}

TEST(Neon, UpperHalvesWidenAndNarrow) {
  const int16_t values[8] = {1, 2, 3, 4, -5, 6, 300, -30000};
  const int16x8_t v = vld1q_s16(values);
  std::array<int32_t, 4> sums;
  vst1q_s32(sums.data(), vmlal_high_laneq_s16(vdupq_n_s32(1), v, v, 6));
  EXPECT_EQ(sums, (std::array<int32_t, 4>{-1499, 1801, 90001, -8999999}));
  std::array<uint8_t, 16> bytes;
  vst1q_u8(bytes.data(), vqmovun_high_s16(vdup_n_u8(9), v));
  EXPECT_EQ(bytes, (std::array<uint8_t, 16>{9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 0, 6, 255, 0}));
}

TEST(Neon, BytesAreCountedReducedAndWidened) {
  const uint8_t values[16] = {255, 128, 7, 240, 90, 15, 200, 33, 254, 9, 77, 3, 129, 64, 31, 100};
  const uint8x16_t v = vld1q_u8(values);
  std::array<uint8_t, 16> counts;
  vst1q_u8(counts.data(), vcntq_u8(v));
  EXPECT_EQ(counts, (std::array<uint8_t, 16>{8, 1, 3, 4, 4, 4, 3, 2, 7, 2, 4, 2, 2, 1, 5, 3}));
  EXPECT_EQ(vminvq_u8(v), 3);
  EXPECT_EQ(vminvq_u16(vaddl_u8(vget_low_u8(v), vget_high_u8(v))), 79);
  EXPECT_EQ(vgetq_lane_u16(vmlal_u8(vdupq_n_u16(5), vget_low_u8(v), vget_high_u8(v)), 0), 64775);
}

}  // namespace
}  // namespace zeltora
