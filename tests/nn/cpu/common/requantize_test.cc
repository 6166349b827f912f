/*
 * Checks that a Requantizer and its two vector forms agree bit for bit. ExpectAllFormsGive runs
 * sixteen sums through the scalar call, the form that takes sums, and the form that takes products
 * already multiplied in 64 bits. One test feeds it worked examples, the other random rules and
 * sums whose expected bytes come from RequantizeExactly.
 */
#include "nn/cpu/common/requantize.h"

#include <gtest/gtest.h>

#include <array>

#include "support/nn/conv_reference.h"

namespace zeltora::nn {
namespace {

using Sums = std::array<int32_t, 16>;

void ExpectAllFormsGive(const Requantizer& rule, const Sums& sums, const std::array<uint8_t, 16>& expected) {
  std::array<uint8_t, 16> scalar, vector, scaled;
  std::array<int64_t, 16> products;
  for (size_t k = 0; k < sums.size(); ++k) {
    scalar[k] = rule(sums[k]);
    products[k] = int64_t{sums[k]} * rule.multiplier;
  }
  vst1q_u8(vector.data(), VectorRequantizer(rule)(vld1q_s32(&sums[0]), vld1q_s32(&sums[4]),
                                                  vld1q_s32(&sums[8]), vld1q_s32(&sums[12])));
  // The scaled form narrows eight products per call, so the sixteen take two calls.
  for (const int half : {0, 8}) {
    const int64_t* const p = &products[half];
    vst1_u8(&scaled[half], VectorScaledRequantizer(rule.shift, rule.zero_point)(
                               vld1q_s64(p), vld1q_s64(p + 2), vld1q_s64(p + 4), vld1q_s64(p + 6)));
  }
  ASSERT_TRUE(scalar == expected && vector == expected && scaled == expected)
      << "multiplier " << rule.multiplier << ", shift " << rule.shift << ", sums "
      << testing::PrintToString(sums);
}

TEST(Requantize, WorkedExamples) {
  const struct {
    Requantizer rule;
    int32_t sum;
    uint8_t byte;
  } cases[] = {
      {{1 << 30, 36, 10}, 1000, 26},
      {{1 << 30, 36, 10}, -1000, 0},
      {{1, 6, 0}, 32, 1},
      {{1, 6, 7}, -32, 7},
      {{1, 6, 7}, -96, 6},
      {{1, 1, 9}, -3, 8},
      {{1, 1, 9}, 3, 11},
      {{3, 0, 5}, 7, 26},
      {{1 << 30, 56, 128}, 0, 128},
      {{INT32_MIN, 63, 0}, INT32_MIN, 1},
      {{-INT32_MAX, 1, 0}, -69, 255},  // the vector form's last rounding shift starts at INT32_MAX
  };
  // Halves round upwards: -96 / 64 is -1.5, which becomes -1 and with zero point 7 gives 6. The
  // result is clamped last: -1000 / 64 rounds to -16, and adding 10 still leaves it below 0.
  for (const auto& [rule, sum, byte] : cases) {
    Sums sums;
    std::array<uint8_t, 16> bytes;
    sums.fill(sum);
    bytes.fill(byte);
    ExpectAllFormsGive(rule, sums, bytes);
  }
}

TEST(Requantize, EveryFormIsExactForEveryShiftAndMagnitude) {
  test::Random random;
  const auto of_any_magnitude = [&] {
    const int drop = random.Int(0, 33);
    // Draws 32 and 33 stand for the extremes, so the shift itself stays within 0 to 31.
    return drop == 32 ? INT32_MIN : drop == 33 ? INT32_MAX : random.Int(INT32_MIN, INT32_MAX) >> drop;
  };
  // Each shift from 0 to 63 gets 400 rounds.
  for (int round = 0; round < 64 * 400; ++round) {
    const Requantizer rule = {of_any_magnitude(), round % 64, random.Byte()};
    Sums sums;
    std::array<uint8_t, 16> expected;
    for (size_t k = 0; k < sums.size(); ++k) {
      sums[k] = of_any_magnitude();
      expected[k] = test::RequantizeExactly(sums[k], rule.multiplier, rule.shift, rule.zero_point);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAllFormsGive(rule, sums, expected));
  }
}

}  // namespace
}  // namespace zeltora::nn
