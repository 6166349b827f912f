// IEEE 754 half precision, converted in software so that NaN has one bit pattern on every target.
#pragma once

#include <cstdint>

namespace zeltora {

inline constexpr uint16_t kHalfNan = 0x7FFF;

// Rounds to nearest, ties to even; too large a value gives infinity and any NaN gives kHalfNan.
uint16_t FloatToHalf(float value);

// Exact.
float HalfToFloat(uint16_t half);

}  // namespace zeltora
