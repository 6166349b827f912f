// An order of floating-point values that sorting can rely on.
#pragma once

#include <cmath>

namespace zeltora {

// a < b, with NaN counted as larger than every number.
inline bool LessWithNanLast(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

}  // namespace zeltora
