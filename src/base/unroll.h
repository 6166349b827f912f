// A loop whose index is a compile-time constant, as lane numbers and arrays of registers need.
#pragma once

#include <type_traits>
#include <utility>

#include "base/neon.h"

namespace zeltora {

// Calls body(i) for i = 0 .. kCount - 1, where i is a std::integral_constant:
//   Unroll<4>([&](auto i) ZELTORA_INLINE_LAMBDA { sum[i] = vfmaq_laneq_f32(sum[i], x, weights, i); });
template <int kCount, class Body>
ZELTORA_ALWAYS_INLINE void Unroll(Body&& body) {
  [&]<int... kIndex>(std::integer_sequence<int, kIndex...>) ZELTORA_INLINE_LAMBDA {
    (body(std::integral_constant<int, kIndex>{}), ...);
  }(std::make_integer_sequence<int, kCount>{});
}

}  // namespace zeltora
