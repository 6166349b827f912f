// Interleaved pixels of one to four bytes, held as one vector for each channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/neon.h"
#include "base/plane.h"

namespace zeltora::input_prep {

// Pixels moved by one Load8 or Store8; a Load16 takes twice as many.
inline constexpr int kGroup = 8;  // pixels

// Lane i of channel[c] is byte c of pixel i, so arithmetic on one vector never mixes channels.
template <int kChannels>
struct Pixels8 {
  uint8x8_t channel[kChannels];
};

template <int kChannels>
struct Pixels16 {
  uint8x16_t channel[kChannels];
};

// The structure loads split the channels while reading. A call reads 8 * kChannels bytes, 24 for
// three channels, however few pixels the caller needs, so loops must stop while a whole group is
// left.
template <int kChannels>
ZELTORA_ALWAYS_INLINE Pixels8<kChannels> Load8(const uint8_t* from) {
  if constexpr (kChannels == 1) {
    return {{vld1_u8(from)}};
  } else if constexpr (kChannels == 2) {
    const uint8x8x2_t v = vld2_u8(from);
    return {{v.val[0], v.val[1]}};
  } else if constexpr (kChannels == 3) {
    const uint8x8x3_t v = vld3_u8(from);
    return {{v.val[0], v.val[1], v.val[2]}};
  } else {
    const uint8x8x4_t v = vld4_u8(from);
    return {{v.val[0], v.val[1], v.val[2], v.val[3]}};
  }
}

// Reads 16 * kChannels bytes, 48 for three channels, under the same condition as Load8.
template <int kChannels>
ZELTORA_ALWAYS_INLINE Pixels16<kChannels> Load16(const uint8_t* from) {
  if constexpr (kChannels == 1) {
    return {{vld1q_u8(from)}};
  } else if constexpr (kChannels == 2) {
    const uint8x16x2_t v = vld2q_u8(from);
    return {{v.val[0], v.val[1]}};
  } else if constexpr (kChannels == 3) {
    const uint8x16x3_t v = vld3q_u8(from);
    return {{v.val[0], v.val[1], v.val[2]}};
  } else {
    const uint8x16x4_t v = vld4q_u8(from);
    return {{v.val[0], v.val[1], v.val[2], v.val[3]}};
  }
}

// Interleaves the channels again and writes exactly 8 * kChannels bytes.
template <int kChannels>
ZELTORA_ALWAYS_INLINE void Store8(uint8_t* to, const Pixels8<kChannels>& pixels) {
  const uint8x8_t* c = pixels.channel;
  if constexpr (kChannels == 1) {
    vst1_u8(to, c[0]);
  } else if constexpr (kChannels == 2) {
    const uint8x8x2_t v = {{c[0], c[1]}};
    vst2_u8(to, v);
  } else if constexpr (kChannels == 3) {
    const uint8x8x3_t v = {{c[0], c[1], c[2]}};
    vst3_u8(to, v);
  } else {
    const uint8x8x4_t v = {{c[0], c[1], c[2], c[3]}};
    vst4_u8(to, v);
  }
}

// How far a load may reach from the start of row `y`: into later rows, but not past the plane's last byte.
inline ptrdiff_t ReadableBytes(Plane<const uint8_t> plane, int y) {
  // With a width of 10, a pitch of 16 and 3 rows, row 1 may read 1 * 16 + 10 = 26 bytes.
  return (plane.height - 1 - y) * plane.pitch + plane.width;
}

}  // namespace zeltora::input_prep
