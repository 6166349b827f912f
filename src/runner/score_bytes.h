// Turns planes of scores into one byte for each pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/neon.h"

namespace zeltora {

// `formula(load)` gives the results of four pixels, whose scores in channel c it gets from `load(c)`; their
// low bytes are stored. The last few pixels go through the same formula one by one.
template <class Formula>
void ScoresToBytes(const float* scores, size_t pixels, uint8_t* bytes, Formula formula) {
  const auto four_from = [&](size_t first) ZELTORA_INLINE_LAMBDA {
    return vmovn_u32(formula(
        [&](size_t channel) ZELTORA_INLINE_LAMBDA { return vld1q_f32(scores + channel * pixels + first); }));
  };
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) vst1_u8(bytes + i, vmovn_u16(vcombine_u16(four_from(i), four_from(i + 4))));
  for (; i < pixels; ++i) {
    const uint32x4_t result =
        formula([&](size_t channel) { return vdupq_n_f32(scores[channel * pixels + i]); });
    bytes[i] = static_cast<uint8_t>(vgetq_lane_u32(result, 0));
  }
}

}  // namespace zeltora
