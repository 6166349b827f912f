// A YUV image as the converters and resamplers see one item of it: the luma plane, and U and V as sample
// grids however the format stores them. Formats differ only in where a chroma row begins and how far apart
// two samples of a row lie, so I420 and YV12, NV12 and NV21 are the same image with U and V swapped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "nn/cpu/image/image_geometry.h"

namespace zeltora::nn {

enum class ChromaRows {
  kOwnRows,    // chroma row r at r * pitch
  kLinePairs,  // two rows per line: r at (r / 2) * pitch + (r % 2) * odd_row
};

// Where chroma row r begins in a plane of that row pitch.
constexpr ptrdiff_t ChromaRowOffset(ChromaRows rows, int r, ptrdiff_t pitch, ptrdiff_t odd_row) {
  return rows == ChromaRows::kOwnRows ? r * pitch : (r >> 1) * pitch + (r & 1) * odd_row;
}

// Of one item; sample j of chroma row r of U is U(r)[j * step]. U and V may lie in tensors of their own
// row pitches.
struct YuvItem {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  ptrdiff_t y_pitch = 0;
  int y_step = 1;  // 2 for YUYV
  ptrdiff_t u_pitch = 0;
  ptrdiff_t v_pitch = 0;
  ptrdiff_t odd_row = 0;
  int chroma_step = 1;
  ChromaRows rows = ChromaRows::kOwnRows;
  int last_chroma_row = 0;
  int last_sample = 0;

  const uint8_t* U(int r) const { return u + ChromaRowOffset(rows, r, u_pitch, odd_row); }
  const uint8_t* V(int r) const { return v + ChromaRowOffset(rows, r, v_pitch, odd_row); }
  // Of a format whose U and V samples interleave in one plane: chroma row r, from its first byte.
  const uint8_t* Pairs(int r) const { return std::min(u, v) + ChromaRowOffset(rows, r, u_pitch, odd_row); }
};

// Where a plane of the image lies: in which tensor, from where in an item, items how far apart.
struct PlaneSpot {
  const TensorRecord* tensor = nullptr;
  ptrdiff_t offset = 0;
  ptrdiff_t item_pitch = 0;

  const uint8_t* at(int n) const { return tensor->data_as<const uint8_t>() + n * item_pitch + offset; }
};

// The three planes of a YUV image with the rules for its chroma rows. `samples` and `chroma_rows` count what
// the image holds; extents are measured from them.
struct YuvLayout {
  PlaneSpot y, u, v;
  ptrdiff_t y_pitch = 0;
  int y_step = 1;
  ptrdiff_t u_pitch = 0;
  ptrdiff_t v_pitch = 0;
  ptrdiff_t odd_row = 0;
  int chroma_step = 1;
  ChromaRows rules = ChromaRows::kOwnRows;

  // The same row pitch for both chroma planes.
  void SetChromaPitch(ptrdiff_t pitch) { u_pitch = v_pitch = pitch; }

  YuvItem Item(int n, int chroma_rows, int samples) const {
    return {y.at(n),
            u.at(n),
            v.at(n),
            y_pitch,
            y_step,
            u_pitch,
            v_pitch,
            odd_row,
            chroma_step,
            rules,
            std::max(chroma_rows - 1, 0),
            std::max(samples - 1, 0)};
  }

  // What `rows` chroma rows of `samples` samples cover of a plane that begins at `offset`.
  Extent ChromaExtent(ptrdiff_t offset, ptrdiff_t pitch, int rows, int samples) const {
    if (rows < 1) return {offset, offset};
    const ptrdiff_t begin_of_last = ChromaRowOffset(rules, rows - 1, pitch, odd_row);
    const ptrdiff_t first_row_end = offset + (samples - 1) * chroma_step + 1;
    return {offset,
            std::max<ptrdiff_t>(first_row_end, offset + begin_of_last + (samples - 1) * chroma_step + 1)};
  }

  // Whether `items` items of luma rows x columns and chroma rows x samples lie inside their tensors.
  bool Fits(int items, int luma_rows, int columns, int chroma_rows, int samples) const {
    const int64_t luma_bytes = y_step == 1 ? columns : 2 * int64_t{columns} - 1;
    return Holds(*y.tensor, items, y.item_pitch, RowsExtent(y.offset, luma_rows, y_pitch, luma_bytes)) &&
           Holds(*u.tensor, items, u.item_pitch, ChromaExtent(u.offset, u_pitch, chroma_rows, samples)) &&
           Holds(*v.tensor, items, v.item_pitch, ChromaExtent(v.offset, v_pitch, chroma_rows, samples));
  }
};

// Chroma samples that a row of `width` pixels uses: at least one.
constexpr int SamplesFor(int width) { return std::max(width / 2, 1); }

}  // namespace zeltora::nn
