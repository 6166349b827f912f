// Sets of model ids, written as ranges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace zeltora {

// Both ends are included.
struct ModelIdRange {
  constexpr ModelIdRange(int32_t only) : first(only), last(only) {}
  constexpr ModelIdRange(int32_t from, int32_t to) : first(from), last(to) {}

  int32_t first;
  int32_t last;
};

// The ranges are in ascending order.
constexpr bool ContainsModelId(std::span<const ModelIdRange> ranges, int32_t id) {
  const auto range = std::ranges::lower_bound(ranges, id, {}, &ModelIdRange::last);
  return range != ranges.end() && range->first <= id;
}

}  // namespace zeltora
