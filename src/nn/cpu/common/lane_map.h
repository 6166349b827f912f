// Applies a function of vectors to runs of elements, touching nothing beyond them. The output may be one of
// the inputs.
//
//   MapRun(out, count, [](float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }, in0, in1);
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/neon.h"
#include "base/plane.h"

namespace zeltora::nn {

// The first `count` bytes of a vector. The lanes that are not loaded are 0.
template <class Vector>
inline Vector LoadFirstBytes(const void* from, size_t count) {
  Vector lanes = {};
  std::memcpy(&lanes, from, count);
  return lanes;
}

template <class Vector>
inline void StoreFirstBytes(void* to, Vector lanes, size_t count) {
  std::memcpy(to, &lanes, count);
}

// As functions: where the intrinsics are macros, no parameter pack expands through them.
ZELTORA_ALWAYS_INLINE float32x4_t LoadLanes(const float* from) { return vld1q_f32(from); }
ZELTORA_ALWAYS_INLINE uint8x16_t LoadLanes(const uint8_t* from) { return vld1q_u8(from); }

// `function` maps float32x4_t. It sees each of the last count % 4 elements alone, in every lane.
template <class Function, std::same_as<float>... Input>
ZELTORA_ALWAYS_INLINE void MapRun(float* out, ptrdiff_t count, Function function, const Input*... in) {
  constexpr int kPrefetchFloats = 32;
  for (const float* const end = out + (count & ~15); out != end; out += 16, ((in += 16), ...)) {
    (__builtin_prefetch(in + kPrefetchFloats), ...);
    const float32x4_t a = function(LoadLanes(in)...), b = function(LoadLanes(in + 4)...);
    const float32x4_t c = function(LoadLanes(in + 8)...), d = function(LoadLanes(in + 12)...);
    vst1q_f32(out, a);
    vst1q_f32(out + 4, b);
    vst1q_f32(out + 8, c);
    vst1q_f32(out + 12, d);
  }
  for (count &= 15; count >= 4; count -= 4, out += 4, ((in += 4), ...))
    vst1q_f32(out, function(LoadLanes(in)...));
  for (; count > 0; --count) *out++ = vgetq_lane_f32(function(vdupq_n_f32(*in++)...), 0);
}

// `function` maps uint8x16_t.
template <class Function, std::same_as<uint8_t>... Input>
ZELTORA_ALWAYS_INLINE void MapRun(uint8_t* out, ptrdiff_t count, Function function, const Input*... in) {
  for (; count >= 16; count -= 16, out += 16, ((in += 16), ...)) vst1q_u8(out, function(LoadLanes(in)...));
  if (count > 0) StoreFirstBytes(out, function(LoadFirstBytes<uint8x16_t>(in, count)...), count);
}

// Calls visit(out, count, in...) for each row, or once for all rows with their padding when the pitches
// agree. The planes have one size, and own the padding of their last rows.
template <class T, class Visit, class... Input>
ZELTORA_ALWAYS_INLINE void ForEachRun(Plane<T> out, Visit visit, Plane<Input>... in) {
  const bool one_run = ((in.pitch == out.pitch) && ...);
  const int runs = one_run ? 1 : out.height;
  const ptrdiff_t count = one_run ? out.height * out.pitch : out.width;
  for (int y = 0; y < runs; ++y) visit(out.row(y), count, static_cast<const Input*>(in.row(y))...);
}

template <class T, class Function, class... Input>
void MapPlane(Plane<T> out, Function function, Plane<Input>... in) {
  ForEachRun(
      out,
      [&](T* to, ptrdiff_t count, auto... from)
          ZELTORA_INLINE_LAMBDA { MapRun(to, count, function, from...); },
      in...);
}

// Truncates toward zero and clamps to 0 .. 255.
ZELTORA_ALWAYS_INLINE uint8x8_t TruncateToBytes(float32x4_t low, float32x4_t high) {
  return vqmovun_s16(vqmovn_high_s32(vqmovn_s32(vcvtq_s32_f32(low)), vcvtq_s32_f32(high)));
}

}  // namespace zeltora::nn
