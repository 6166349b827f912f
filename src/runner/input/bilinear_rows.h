// The row passes of the bilinear resizers, with weights in 1/256.
//
// A group of eight destination columns reads neighbouring source pixels. When all of them lie within 32, one
// load brings that window in and a table lookup picks the taps; the number in a function's name is its
// window. The Any forms, the columns after the last whole group, and a group whose window would pass the end
// of the plane fetch each tap on its own. The values are the same every way.
#pragma once

#include <cstdint>

#include "base/plane.h"

namespace zeltora::input_prep {

inline constexpr int kWeightBits = 8;
inline constexpr int kWeightOne = 1 << kWeightBits;

// Which source pixel each destination column reads.
struct TapTable {
  uint16_t* position = nullptr;
  uint8_t* offset = nullptr;  // from the start of the group's window; only windowed functions need it
};

struct ColumnTaps {
  int count = 0;
  TapTable near;  // the first of each group starts its window
  TapTable far;
  uint16_t* weight = nullptr;  // of the far tap
  // Whether the Any form and the columns after the last whole group read the pixel after the near tap in
  // place of the far one. Whole groups that only miss their window keep the far tap.
  bool far_is_next = false;
};

// Fills in the offsets of `taps` from the windows that `window_starts` opens, and returns the largest.
int SetWindowOffsets(const TapTable& taps, const uint16_t* window_starts, int count);

// Filters row `y` into `filtered`: one value, 256 times too large, for each channel of each column.
using RowFilter = void (*)(Plane<const uint8_t> source, int y, const ColumnTaps& taps, uint16_t* filtered);

// Copies `count` pairs of row `y`.
using ChromaGather = void (*)(Plane<const uint8_t> source, int y, const TapTable& pairs, int count,
                              uint8_t* destination);

// The function with the smallest window that holds `largest_offset`.
RowFilter ChooseLumaRow(int largest_offset);
RowFilter ChooseBgrRow(int largest_offset);
ChromaGather ChooseChromaGather(int largest_offset);

void InputPrep_GrayRow(Plane<const uint8_t> source, int y, const ColumnTaps& taps, uint16_t* filtered);

// The vertical pass over two filtered rows, truncating.
void BlendRows(const uint16_t* upper, const uint16_t* lower, int lower_weight, int count,
               uint8_t* destination);

}  // namespace zeltora::input_prep
