// Bilinear resizing between any two sizes, by 7-bit weights that are worked out once.
#pragma once

#include "base/buffer.h"
#include "base/status.h"
#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

struct Size {
  int width = 0;
  int height = 0;

  Size Halved() const { return {width / 2, height / 2}; }
  Size Doubled() const { return {width * 2, height * 2}; }
  bool operator==(const Size&) const = default;
};

// An output position takes `weight` / 128 from source position index + 1 and the rest from `index`.
struct ResizeTap {
  int32_t index = 0;
  int32_t weight = 0;
};

ResizeTap Bokeh_ResizeTap(int position, int source_length, int output_length);

struct ResizeTable {
  // Eight output bytes of a row: where their left and right samples are, and the weights of those.
  struct ColumnGroup {
    uint8_t weights[16];
    uint8_t shuffle[16];  // `offsets` counted from `window`
    int32_t offsets[16];
    int32_t window;  // where 16 bytes begin that hold all the samples
  };

  explicit operator bool() const { return columns && rows; }

  HostBuffer<ColumnGroup> columns;
  HostBuffer<ResizeTap> rows;
  bool has_windows = false;  // not when shrinking beyond a half, or from rows of under 16 bytes
};

// Sizes count pixels of `channels` interleaved bytes. A table for the same destination keeps its memory.
StatusCode Bokeh_BuildResizeTable(HostHeap heap, Size source, int channels, Size destination,
                                  ResizeTable* table);

void Bokeh_ResizeByTable(const Stripes& stripes, InPlane source, OutPlane destination,
                         const ResizeTable& table);

}  // namespace zeltora::bokeh
