// Each lane against its definition. The AArch64 run checks the definitions, and they check the emulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/neon.h"
#include "support/random.h"

namespace zeltora {
namespace {

// Random bytes, with the extremes of every lane width among them.
template <class Vector>
Vector Draw(test::Random& random) {
  constexpr uint8_t kExtremes[] = {0, 0, 0x7F, 0x80, 0x80, 0xFF, 0xFF, 16, 63, 64};
  std::array<uint8_t, sizeof(Vector)> bytes;
  const bool extreme = random.Int(0, 1);
  for (uint8_t& byte : bytes) byte = extreme ? kExtremes[random.Int(0, 9)] : random.Byte();
  return std::bit_cast<Vector>(bytes);
}

template <class Vector, class Definition>
bool LanesAre(Vector actual, Definition definition) {
  using Lane = std::remove_cvref_t<decltype(actual[0])>;
  for (int i = 0; i < static_cast<int>(sizeof(Vector) / sizeof(Lane)); ++i) {
    if (actual[i] != static_cast<Lane>(definition(i))) return false;
  }
  return true;
}

// Lane i of `actual` is `definition`.
#define ASSERT_LANES(actual, definition) \
  ASSERT_TRUE(LanesAre(actual, [&]([[maybe_unused]] int i) { return definition; }))

class NeonInteger : public testing::Test {
 protected:
  // Draws new operands; false once there have been enough.
  bool Next() {
    a = Draw<uint8x16_t>(random_), b = Draw<uint8x16_t>(random_);
    p = Draw<uint16x8_t>(random_), q = Draw<uint16x8_t>(random_);
    w = Draw<uint32x4_t>(random_);
    table = Draw<uint8x16x4_t>(random_);
    return ++rounds_ <= 2000;
  }

  uint8x16_t a, b;
  uint16x8_t p, q;
  uint32x4_t w;
  uint8x16x4_t table;

 private:
  test::Random random_;
  int rounds_ = 0;
};

TEST_F(NeonInteger, Widens) {
  while (Next()) {
    const uint8x8_t low_a = vget_low_u8(a), low_b = vget_low_u8(b);
    ASSERT_LANES(vaddw_u8(p, low_a), p[i] + a[i]);
    ASSERT_LANES(vaddl_u8(low_a, low_b), a[i] + b[i]);
    ASSERT_LANES(vaddl_high_u8(a, b), a[8 + i] + b[8 + i]);
    ASSERT_LANES(vsubl_u8(low_a, low_b), a[i] - b[i]);
    ASSERT_LANES(vsubl_high_u8(a, b), a[8 + i] - b[8 + i]);
    ASSERT_LANES(vmlal_u8(p, low_a, low_b), p[i] + a[i] * b[i]);
    ASSERT_LANES(vmlal_high_u8(p, a, b), p[i] + a[8 + i] * b[8 + i]);
    ASSERT_LANES(vmlal_u16(w, vget_low_u16(p), vget_low_u16(q)), w[i] + uint32_t{p[i]} * q[i]);
    ASSERT_LANES(vmlal_high_u16(w, p, q), w[i] + uint32_t{p[4 + i]} * q[4 + i]);
    ASSERT_LANES(vpadalq_u8(p, a), p[i] + a[2 * i] + a[2 * i + 1]);
  }
}

TEST_F(NeonInteger, Narrows) {
  while (Next()) {
    ASSERT_LANES(vmovn_high_u16(vmovn_u16(p), q), i < 8 ? p[i] : q[i - 8]);
    ASSERT_LANES(vrshrn_n_u16(p, 1), (p[i] + 1) >> 1);
    ASSERT_LANES(vrshrn_n_u16(p, 8), (p[i] + 128) >> 8);
    ASSERT_LANES(vrshrn_high_n_u32(vget_low_u16(p), w, 16),
                 i < 4 ? p[i] : (uint64_t{w[i - 4]} + 32768) >> 16);
    ASSERT_LANES(vqmovun_s32(vreinterpretq_s32_u32(w)), std::clamp(static_cast<int32_t>(w[i]), 0, 65535));
  }
}

TEST_F(NeonInteger, HalvesDoublesAndReduces) {
  while (Next()) {
    const int16x8_t x = vreinterpretq_s16_u16(p), y = vreinterpretq_s16_u16(q);
    ASSERT_LANES(vabdq_u8(a, b), std::abs(a[i] - b[i]));
    ASSERT_LANES(vhaddq_u8(a, b), (a[i] + b[i]) / 2);
    ASSERT_LANES(vrhaddq_u8(a, b), (a[i] + b[i] + 1) / 2);
    ASSERT_LANES(vqdmulhq_s16(x, y), std::min((x[i] * y[i]) >> 15, 32767));
    ASSERT_EQ(vmaxvq_u8(a), std::ranges::max(std::bit_cast<std::array<uint8_t, 16>>(a)));
  }
}

TEST_F(NeonInteger, RearrangesAndLooksUp) {
  while (Next()) {
    ASSERT_LANES(vtrn1q_u8(a, b), i % 2 ? b[i - 1] : a[i]);
    ASSERT_LANES(vtrn2q_u8(a, b), i % 2 ? b[i] : a[i + 1]);
    ASSERT_LANES(vdupq_laneq_u16(p, 5), p[5]);
    ASSERT_LANES(vqtbl1q_u8(a, b), b[i] < 16 ? a[b[i]] : 0);
    ASSERT_LANES(vqtbl4q_u8(table, b), b[i] < 64 ? table.val[b[i] / 16][b[i] % 16] : 0);
    ASSERT_LANES(vqtbx4q_u8(a, table, b), b[i] < 64 ? table.val[b[i] / 16][b[i] % 16] : a[i]);

    std::array<uint8_t, 32> stored;
    const uint8x16x2_t both = {{a, b}};
    vst2q_u8(stored.data(), both);
    ASSERT_LANES(stored, i % 2 ? b[i / 2] : a[i / 2]);
  }
}

// The rounding, saturating and doubling intrinsics, at the ends of their lanes and for every shift byte.
// Each definition works in wide integers.
template <class T>
constexpr T kLeast = std::numeric_limits<T>::min();
template <class T>
constexpr T kMost = std::numeric_limits<T>::max();

template <class T>
T Saturate(__int128 value) {
  return static_cast<T>(std::clamp<__int128>(value, kLeast<T>, kMost<T>));
}

// The value shifted as the instructions shift by a register: by the signed low byte of `shift`, left when
// it is positive, right otherwise, rounding halves up when asked. The result is as wide as needed.
__int128 ShiftedBy(__int128 value, int shift, bool rounding, int bits) {
  if (shift >= 0) return shift >= bits ? (value == 0 ? 0 : value << bits) : value << shift;
  const int right = std::min(-shift, bits + 1);
  const __int128 half = rounding ? __int128{1} << (right - 1) : 0;
  return (value + half) >> right;
}

template <class T>
T Wrapped(__int128 value) {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(value));
}

constexpr int32_t kWordExtremes[] = {kLeast<int32_t>,
                                     kLeast<int32_t> + 1,
                                     -(1 << 30) - 1,
                                     -(1 << 30),
                                     -65537,
                                     -32769,
                                     -32768,
                                     -257,
                                     -129,
                                     -128,
                                     -2,
                                     -1,
                                     0,
                                     1,
                                     2,
                                     127,
                                     128,
                                     255,
                                     256,
                                     32767,
                                     32768,
                                     65535,
                                     65536,
                                     1 << 30,
                                     kMost<int32_t> - 1,
                                     kMost<int32_t>};
constexpr int64_t kLongExtremes[] = {kLeast<int64_t>,
                                     kLeast<int64_t> + 1,
                                     -(int64_t{1} << 62),
                                     int64_t{kLeast<int32_t>} - 1,
                                     kLeast<int32_t>,
                                     -65536,
                                     -1,
                                     0,
                                     1,
                                     65535,
                                     kMost<int32_t>,
                                     int64_t{kMost<int32_t>} + 1,
                                     int64_t{1} << 62,
                                     kMost<int64_t> - 1,
                                     kMost<int64_t>};

// Every shift byte, with other bits above it that the instructions ignore.
int32_t ShiftWord(int shift) {
  return static_cast<int32_t>(0x5A3C0000u | (static_cast<uint32_t>(shift) & 0xFF));
}

TEST(NeonExtremes, ShiftsByRegister) {
  for (int shift = -128; shift < 128; ++shift) {
    const int32x4_t shifts = vdupq_n_s32(ShiftWord(shift));
    const int64x2_t long_shifts = vdupq_n_s64(int64_t{ShiftWord(shift)} << 32 | (shift & 0xFF));
    for (const int32_t value : kWordExtremes) {
      const int32x4_t v = vdupq_n_s32(value);
      ASSERT_EQ(vgetq_lane_s32(vrshlq_s32(v, shifts), 0), Wrapped<int32_t>(ShiftedBy(value, shift, true, 32)))
          << value << " by " << shift;
      ASSERT_EQ(vgetq_lane_s32(vqshlq_s32(v, shifts), 0),
                Saturate<int32_t>(ShiftedBy(value, shift, false, 32)))
          << value << " by " << shift;
    }
    for (const int64_t value : kLongExtremes) {
      ASSERT_EQ(vgetq_lane_s64(vrshlq_s64(vdupq_n_s64(value), long_shifts), 1),
                Wrapped<int64_t>(ShiftedBy(value, shift, true, 64)))
          << value << " by " << shift;
    }
  }
}

// Immediates must be constants: each of `shifts` is one.
template <int... kShifts>
void CheckRoundingShiftsRight(std::integer_sequence<int, kShifts...>) {
  const auto check = [](auto n) {
    for (const int32_t value : kWordExtremes) {
      const int32x4_t v = vdupq_n_s32(value);
      const __int128 rounded = ShiftedBy(value, -n, true, 32);
      ASSERT_EQ(vgetq_lane_s32(vrshrq_n_s32(v, n), 0), static_cast<int32_t>(rounded)) << value << " by " << n;
      if constexpr (n <= 16) {
        ASSERT_EQ(vget_lane_s16(vrshrn_n_s32(v, n), 0), Wrapped<int16_t>(rounded)) << value << " by " << n;
        ASSERT_EQ(vgetq_lane_s16(vrshrn_high_n_s32(vdup_n_s16(0), v, n), 4), Wrapped<int16_t>(rounded));
        const uint32_t bits = static_cast<uint32_t>(value);
        ASSERT_EQ(vget_lane_u16(vrshrn_n_u32(vdupq_n_u32(bits), n), 0),
                  Wrapped<uint16_t>(ShiftedBy(bits, -n, true, 33)))
            << bits << " by " << n;
      }
      if constexpr (n <= 8) {
        const uint16_t half = static_cast<uint16_t>(value);
        ASSERT_EQ(vget_lane_u8(vrshrn_n_u16(vdupq_n_u16(half), n), 0),
                  static_cast<uint8_t>(ShiftedBy(half, -n, true, 17)))
            << half << " by " << n;
      }
    }
    for (const int64_t value : kLongExtremes) {
      ASSERT_EQ(vgetq_lane_s64(vrshrq_n_s64(vdupq_n_s64(value), n), 0),
                static_cast<int64_t>(ShiftedBy(value, -n, true, 64)))
          << value << " by " << n;
    }
  };
  (check(std::integral_constant<int, kShifts>{}), ...);
}

TEST(NeonExtremes, ShiftsRightByImmediates) {
  CheckRoundingShiftsRight(std::integer_sequence<int, 1, 2, 7, 8, 9, 15, 16, 17, 30, 31, 32>{});
}

TEST(NeonExtremes, DoublesAndSaturates) {
  for (const int32_t a : kWordExtremes) {
    for (const int32_t b : kWordExtremes) {
      const int32x4_t x = vdupq_n_s32(a), y = vdupq_n_s32(b);
      ASSERT_EQ(vgetq_lane_s32(vqdmulhq_s32(x, y), 0), Saturate<int32_t>((__int128{2} * a * b) >> 32))
          << a << " x " << b;
      const int16_t p = static_cast<int16_t>(a), q = static_cast<int16_t>(b);
      ASSERT_EQ(vgetq_lane_s16(vqdmulhq_s16(vdupq_n_s16(p), vdupq_n_s16(q)), 0),
                Saturate<int16_t>((int64_t{2} * p * q) >> 16))
          << p << " x " << q;
      ASSERT_EQ(vgetq_lane_s16(vqaddq_s16(vdupq_n_s16(p), vdupq_n_s16(q)), 0), Saturate<int16_t>(p + q));
      const uint8_t c = static_cast<uint8_t>(a), d = static_cast<uint8_t>(b);
      ASSERT_EQ(vgetq_lane_u8(vqsubq_u8(vdupq_n_u8(c), vdupq_n_u8(d)), 0), Saturate<uint8_t>(c - d));
    }
  }
}

TEST(NeonExtremes, NarrowsAndSaturates) {
  for (const int32_t value : kWordExtremes) {
    const int32x4_t v = vdupq_n_s32(value);
    ASSERT_EQ(vget_lane_s16(vqmovn_s32(v), 0), Saturate<int16_t>(value)) << value;
    ASSERT_EQ(vgetq_lane_s16(vqmovn_high_s32(vdup_n_s16(0), v), 4), Saturate<int16_t>(value)) << value;
    ASSERT_EQ(vget_lane_u16(vqmovun_s32(v), 0), Saturate<uint16_t>(value)) << value;
    ASSERT_EQ(vgetq_lane_u16(vqmovun_high_s32(vdup_n_u16(0), v), 4), Saturate<uint16_t>(value)) << value;
    const int16_t half = static_cast<int16_t>(value);
    ASSERT_EQ(vget_lane_u8(vqmovun_s16(vdupq_n_s16(half)), 0), Saturate<uint8_t>(half)) << half;
    ASSERT_EQ(vgetq_lane_u8(vqmovun_high_s16(vdup_n_u8(0), vdupq_n_s16(half)), 8), Saturate<uint8_t>(half));
    const uint16_t unsigned_half = static_cast<uint16_t>(value);
    ASSERT_EQ(vget_lane_u8(vqmovn_u16(vdupq_n_u16(unsigned_half)), 0), Saturate<uint8_t>(unsigned_half));
  }
  for (const int64_t value : kLongExtremes) {
    const int64x2_t v = vdupq_n_s64(value);
    ASSERT_EQ(vget_lane_s32(vqmovn_s64(v), 0), Saturate<int32_t>(value)) << value;
    ASSERT_EQ(vgetq_lane_s32(vqmovn_high_s64(vdup_n_s32(0), v), 2), Saturate<int32_t>(value)) << value;
  }
}

TEST(NeonExtremes, RoundsFloatsAsNamed) {
  constexpr float kValues[] = {-0x1p31f,
                               -2.5f,
                               -1.5f,
                               -0.5f,
                               -0.0f,
                               0.0f,
                               0.5f,
                               1.5f,
                               2.5f,
                               0x1.fffffep22f,
                               0x1p23f,
                               0x1.fffffep127f,
                               std::numeric_limits<float>::infinity()};
  for (const float value : kValues) {
    const float32x4_t v = vdupq_n_f32(value);
    ASSERT_EQ(std::bit_cast<uint32_t>(vgetq_lane_f32(vrndaq_f32(v), 0)),
              std::bit_cast<uint32_t>(std::round(value)))
        << value;
    ASSERT_EQ(std::bit_cast<uint32_t>(vgetq_lane_f32(vrndmq_f32(v), 0)),
              std::bit_cast<uint32_t>(std::floor(value)))
        << value;
  }
}

}  // namespace
}  // namespace zeltora
