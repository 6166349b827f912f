// Counting frames for as long as a camera may run.
#pragma once

#include <cstdint>
#include <limits>

namespace zeltora {

// Like counter++, but stays at the largest value.
constexpr int32_t CountUp(int32_t& counter) {
  return counter == std::numeric_limits<int32_t>::max() ? counter : counter++;
}

}  // namespace zeltora
