// Each lane against its definition. The AArch64 run checks the definitions, and they check the emulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>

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

}  // namespace
}  // namespace zeltora
