/*
 * Splits a real rescaling factor into a 32-bit integer multiplier and a right shift.
 */
#include "netwriter/constant.h"

#include <algorithm>
#include <cmath>

#include "netwriter/write_error.h"

namespace zeltora::nn::writer {

FixedPointFactor ToFixedPoint(double factor) {
  // Below 2^29 the exponent is at most 29, so the shift starts at 2 or more and survives the
  // decrement below.
  Require(std::abs(factor) < 0x1p29, "a rescaling factor is too large");
  int exponent = 0;
  std::frexp(factor, &exponent);
  int shift = std::min(31 - exponent, 63);
  // Rounding up to 2^31 would not fit in int32_t.
  if (std::abs(std::round(std::ldexp(factor, shift))) == 0x1p31) --shift;
  return {static_cast<int32_t>(std::round(std::ldexp(factor, shift))), shift};
}

}  // namespace zeltora::nn::writer
