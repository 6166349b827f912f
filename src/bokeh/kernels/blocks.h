// Runs a vector kernel along rows of any length without touching a byte beyond them.
//
// The kernel is written for one block of 16 units and gets one pointer for each row it uses. For the last,
// incomplete block those pointers lead to copies on the stack, so no kernel needs a scalar twin:
//
//   ForEachBlock(width, [](const uint8_t* in, uint8_t* out) { ... }, Read<2>(source), Write(halved));
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/neon.h"
#include "base/numeric.h"

namespace zeltora::bokeh {

inline constexpr int kBlock = 16;

// How many elements to set aside for a scratch row of `length`: whole blocks, and one to spare.
constexpr size_t RoomyLength(int length) { return RoundUp<size_t>(length, kBlock) + kBlock; }

// A row with kPerUnit elements for each unit, and kLookAhead more behind the last.
template <class T, int kPerUnit, int kLookAhead, bool kRead, bool kWritten>
struct ExactRow {
  // Stands in for the row's last units during one call of the kernel.
  class Rest {
   public:
    Rest(T* row, int units) : row_(row), bytes_((units * kPerUnit + kLookAhead) * sizeof(T)) {
      if constexpr (kRead) std::memcpy(copy_, row_, bytes_);
    }
    ~Rest() {
      if constexpr (kWritten) std::memcpy(row_, copy_, bytes_);
    }

    T* data() { return copy_; }

   private:
    T* row_;
    size_t bytes_;
    std::remove_const_t<T> copy_[kBlock * kPerUnit + kLookAhead] = {};
  };

  T* at(ptrdiff_t unit) const { return start + unit * kPerUnit; }

  T* start;
};

// A scratch row that has room for whole blocks, and so needs no stand-in.
template <class T, int kPerUnit>
struct RoomyRow {
  struct Rest {
    Rest(T* at, int /*units*/) : row(at) {}
    T* data() const { return row; }

    T* row;
  };

  T* at(ptrdiff_t unit) const { return start + unit * kPerUnit; }

  T* start;
};

template <int kPerUnit = 1, int kLookAhead = 0>
auto Read(const uint8_t* row) {
  return ExactRow<const uint8_t, kPerUnit, kLookAhead, true, false>{row};
}

template <int kPerUnit = 1, class T>
auto Write(T* row) {
  return ExactRow<T, kPerUnit, 0, false, true>{row};
}

template <int kPerUnit = 1>
auto Update(uint8_t* row) {
  return ExactRow<uint8_t, kPerUnit, 0, true, true>{row};
}

template <int kPerUnit = 1, class T>
auto Roomy(T* row) {
  return RoomyRow<T, kPerUnit>{row};
}

template <class Kernel, class... Rows>
ZELTORA_ALWAYS_INLINE void ForEachBlock(int units, Kernel&& kernel, Rows... rows) {
  const ptrdiff_t whole = RoundDown(units, kBlock);
  for (ptrdiff_t unit = 0; unit < whole; unit += kBlock) kernel(rows.at(unit)...);
  if (whole < units) kernel(typename Rows::Rest(rows.at(whole), units % kBlock).data()...);
}

// One block of 16-bit values.
struct Words {
  uint16x8_t low;
  uint16x8_t high;
};

ZELTORA_ALWAYS_INLINE Words LoadWords(const uint16_t* from) { return {vld1q_u16(from), vld1q_u16(from + 8)}; }

ZELTORA_ALWAYS_INLINE void StoreWords(uint16_t* to, Words words) {
  vst1q_u16(to, words.low);
  vst1q_u16(to + 8, words.high);
}

ZELTORA_ALWAYS_INLINE Words operator+(Words a, Words b) {
  return {vaddq_u16(a.low, b.low), vaddq_u16(a.high, b.high)};
}

ZELTORA_ALWAYS_INLINE Words operator-(Words a, Words b) {
  return {vsubq_u16(a.low, b.low), vsubq_u16(a.high, b.high)};
}

ZELTORA_ALWAYS_INLINE Words WideSum(uint8x16_t a, uint8x16_t b) {
  return {vaddl_u8(vget_low_u8(a), vget_low_u8(b)), vaddl_high_u8(a, b)};
}

ZELTORA_ALWAYS_INLINE Words WideProduct(uint8x16_t a, uint8x16_t b) {
  return {vmull_u8(vget_low_u8(a), vget_low_u8(b)), vmull_high_u8(a, b)};
}

// sum + a * b.
ZELTORA_ALWAYS_INLINE Words AddProduct(Words sum, uint8x16_t a, uint8x16_t b) {
  return {vmlal_u8(sum.low, vget_low_u8(a), vget_low_u8(b)), vmlal_high_u8(sum.high, a, b)};
}

// (words + half) >> kShift, as bytes.
template <int kShift>
ZELTORA_ALWAYS_INLINE uint8x16_t RoundToBytes(Words words) {
  return vrshrn_high_n_u16(vrshrn_n_u16(words.low, kShift), words.high, kShift);
}

// (value * fraction) >> 15, rounded down, both being signed.
ZELTORA_ALWAYS_INLINE Words TimesFraction(Words value, int16x8_t fraction) {
  return {vreinterpretq_u16_s16(vqdmulhq_s16(vreinterpretq_s16_u16(value.low), fraction)),
          vreinterpretq_u16_s16(vqdmulhq_s16(vreinterpretq_s16_u16(value.high), fraction))};
}

// Each even byte twice: spreads a luma-sized map over the two channels of a chroma row.
ZELTORA_ALWAYS_INLINE uint8x16_t RepeatEvenBytes(uint8x16_t bytes) { return vtrn1q_u8(bytes, bytes); }

}  // namespace zeltora::bokeh
