// Small vector loads and stores that the kernels share.
#pragma once

#include <cstring>

#include "base/neon.h"

namespace zeltora {

// Stores the vector, or as much of it as there is `room` for, in elements.
template <class T, class Vector>
ZELTORA_ALWAYS_INLINE void StoreLanes(T* destination, Vector value, int room) {
  if (room >= static_cast<int>(sizeof(Vector) / sizeof(T))) [[likely]] {
    std::memcpy(destination, &value, sizeof(Vector));
  } else {
    const Vector spilled = value;
    std::memcpy(destination, &spilled, room * sizeof(T));
  }
}

// Eight bytes as signed 16-bit lanes.
ZELTORA_ALWAYS_INLINE int16x8_t LoadWidened(const uint8_t* bytes) {
  return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(bytes)));
}

}  // namespace zeltora
