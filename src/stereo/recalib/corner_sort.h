// The order in which corner candidates are considered. Among equal responses it decides which corners are
// chosen, so it must not vary with the standard library.
#pragma once

#include <cstdint>

namespace zeltora {

// By the values pointed to, largest first: Bentley and McIlroy's quicksort, which is not stable.
void Corners_SortDescending(const int32_t** pointers, uint32_t count);

}  // namespace zeltora
