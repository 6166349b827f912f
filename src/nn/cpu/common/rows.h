// Copies and fills for the rows of a feature map, which are too short to pay for a library call. They touch
// exactly `count` elements: a row's last vector overlaps the one before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/neon.h"
#include "base/unroll.h"

namespace zeltora::nn {
namespace row_detail {

// The first and the last kBytes of kBytes .. 2 * kBytes.
template <size_t kBytes>
ZELTORA_ALWAYS_INLINE void CopyEnds(const uint8_t* from, uint8_t* to, size_t bytes) {
  std::memcpy(to, from, kBytes);
  std::memcpy(to + bytes - kBytes, from + bytes - kBytes, kBytes);
}

ZELTORA_ALWAYS_INLINE void Copy32(const uint8_t* from, uint8_t* to) {
  const uint8x16_t low = vld1q_u8(from);
  const uint8x16_t high = vld1q_u8(from + 16);
  vst1q_u8(to, low);
  vst1q_u8(to + 16, high);
}

ZELTORA_ALWAYS_INLINE void Copy64(const uint8_t* from, uint8_t* to) { vst1q_u8_x4(to, vld1q_u8_x4(from)); }

// At least 64 bytes.
ZELTORA_ALWAYS_INLINE void CopyLongBytes(const uint8_t* from, uint8_t* to, size_t bytes) {
  const uint8_t* const last = from + bytes - 64;
  uint8_t* const last_to = to + bytes - 64;
  for (; from < last; from += 64, to += 64) Copy64(from, to);
  Copy64(last, last_to);
}

// 32 to 64 bytes.
ZELTORA_ALWAYS_INLINE void CopyMediumBytes(const uint8_t* from, uint8_t* to, size_t bytes) {
  Copy32(from, to);
  Copy32(from + bytes - 32, to + bytes - 32);
}

// Any count. Long rows go 32 bytes at a time: CopyLongBytes takes 64, but inlined into a large kernel it
// costs the kernel's loops their registers.
ZELTORA_ALWAYS_INLINE void CopyBytes(const uint8_t* from, uint8_t* to, size_t bytes) {
  if (bytes >= 32) {
    const uint8_t* const last = from + bytes - 32;
    uint8_t* const last_to = to + bytes - 32;
    for (; from < last; from += 32, to += 32) Copy32(from, to);
    Copy32(last, last_to);
  } else if (bytes >= 16) {
    CopyEnds<16>(from, to, bytes);
  } else if (bytes >= 8) {
    CopyEnds<8>(from, to, bytes);
  } else if (bytes >= 4) {
    CopyEnds<4>(from, to, bytes);
  } else if (bytes >= 2) {
    CopyEnds<2>(from, to, bytes);
  } else if (bytes == 1) {
    *to = *from;
  }
}

ZELTORA_ALWAYS_INLINE uint8x16_t Copies(float value) { return vreinterpretq_u8_f32(vdupq_n_f32(value)); }
ZELTORA_ALWAYS_INLINE uint8x16_t Copies(uint8_t value) { return vdupq_n_u8(value); }

// At least 64 bytes of copies of one value, whose size divides 16.
ZELTORA_ALWAYS_INLINE void FillLongBytes(uint8_t* row, size_t bytes, uint8x16_t copies) {
  const auto store = [&](size_t offset) ZELTORA_INLINE_LAMBDA {
    Unroll<4>([&](int part) ZELTORA_INLINE_LAMBDA { vst1q_u8(row + offset + 16 * part, copies); });
  };
  for (size_t offset = 0; offset + 64 < bytes; offset += 64) store(offset);
  store(bytes - 64);
}

ZELTORA_ALWAYS_INLINE void StoreCopies(float* to, float value) { vst1q_f32(to, vdupq_n_f32(value)); }
ZELTORA_ALWAYS_INLINE void StoreCopies(uint8_t* to, uint8_t value) { vst1_u8(to, vdup_n_u8(value)); }

}  // namespace row_detail

// The rows do not overlap, and `count` is not negative.
template <class T>
ZELTORA_ALWAYS_INLINE void CopyRow(const T* source, T* destination, int count) {
  row_detail::CopyBytes(static_cast<const uint8_t*>(static_cast<const void*>(source)),
                        static_cast<uint8_t*>(static_cast<void*>(destination)), count * sizeof(T));
}

// For float and uint8_t.
template <class T>
ZELTORA_ALWAYS_INLINE void FillRow(T* row, int count, T value) {
  constexpr int kLanes = sizeof(T) == 1 ? 8 : 4;
  if (count >= kLanes) {
    for (int x = 0; x < count - kLanes; x += kLanes) row_detail::StoreCopies(row + x, value);
    row_detail::StoreCopies(row + count - kLanes, value);
  } else if (count >= 4) {
    for (int x = 0; x < 4; ++x) row[x] = row[count - 4 + x] = value;
  } else if (count > 0) {
    row[0] = row[count / 2] = row[count - 1] = value;
  }
}

// The same for rows of many values, in stores of 64 bytes; like CopyLongBytes, not FillRow's own road.
template <class T>
ZELTORA_ALWAYS_INLINE void FillWideRow(T* row, int count, T value) {
  if (count * sizeof(T) < 64) return FillRow(row, count, value);
  row_detail::FillLongBytes(reinterpret_cast<uint8_t*>(row), count * sizeof(T), row_detail::Copies(value));
}

}  // namespace zeltora::nn
