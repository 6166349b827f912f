/*
 * Pins the edge results of the integer helpers and of the half-float conversions: inputs out of
 * range, NaN, zero divisors, overflow and ties in rounding. The half-float test walks the finite
 * halves and derives each expected value from the bits.
 */
#include "base/numeric.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/float16.h"

namespace zeltora {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(Numeric, FloatToIntegerSaturates) {
  EXPECT_EQ(SaturateCast<int32_t>(-1.9f), -1);
  EXPECT_EQ(SaturateCast<int32_t>(0x1p31f), kMax);
  // This is 2^31 - 128, the largest float below 2^31, so it has to pass unclamped.
  EXPECT_EQ(SaturateCast<int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(SaturateCast<int32_t>(-1e30), kMin);
  EXPECT_EQ(SaturateCast<int32_t>(std::nanf("")), 0);
  EXPECT_EQ(SaturateCast<uint32_t>(-0.5f), 0u);
  EXPECT_EQ(SaturateCast<int64_t>(1e19), std::numeric_limits<int64_t>::max());
}

TEST(Numeric, IntegerArithmeticNeverTraps) {
  EXPECT_EQ(DivOrZero(7, 0), 0);
  EXPECT_EQ(DivOrZero(-7, 2), -3);
  // The true quotient, 2^31, does not fit, so the result wraps back to kMin.
  EXPECT_EQ(DivOrZero(kMin, -1), kMin);
  EXPECT_EQ(DivOrZero(7u, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(Remainder(7, 0), 7);
  EXPECT_EQ(Remainder(kMin, -1), 0);
  EXPECT_EQ(WrappingAdd(kMax, 1), kMin);
  EXPECT_EQ(WrappingMul(0x10001, 0x10000), 0x10000);
}

TEST(Float16, EveryHalfRoundTripsAndMidpointsGoToEven) {
  for (uint16_t half = 0; half < 0x7C00; ++half) {
    const int exponent = half >> 10;
    // Exponent 0 has no implicit 1024 but shares the scale of exponent 1; 0x3C00 gives 1024 *
    // 2^-10 = 1.
    const float value = std::ldexp((half & 1023) + (exponent ? 1024.0f : 0.0f), std::max(exponent, 1) - 25);
    ASSERT_EQ(HalfToFloat(half), value);
    ASSERT_EQ(HalfToFloat(half | 0x8000), -value);
    ASSERT_EQ(FloatToHalf(-value), half | 0x8000);
    const float midpoint = value + std::ldexp(0.5f, std::max(exponent, 1) - 25);
    // An odd half moves up to its even neighbour; from 0x7BFF that is 0x7C00, infinity.
    ASSERT_EQ(FloatToHalf(midpoint), half + (half & 1));
    ASSERT_EQ(FloatToHalf(std::nextafter(midpoint, 0.0f)), half);
    ASSERT_EQ(FloatToHalf(std::nextafter(midpoint, 1e9f)), half + 1);
  }
  EXPECT_EQ(FloatToHalf(-std::nanf("")), 0x7FFF);
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7C01)));
  EXPECT_EQ(HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace zeltora
