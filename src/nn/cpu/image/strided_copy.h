// The copy behind Input and Output. An image is one to three blocks of elements (all of it, or its luma
// and its chroma), and each side of the copy says where it keeps every block.
#pragma once

#include <cstddef>

namespace zeltora::nn {

struct BlockExtent {
  int items = 0;
  int channels = 1;
  int slices = 1;
  int rows = 1;
  int columns = 1;

  bool empty() const { return items < 1 || channels < 1 || slices < 1 || rows < 1 || columns < 1; }
};

// In elements: where the block begins, and the step along each of its axes.
struct BlockPlacement {
  ptrdiff_t offset = 0;
  ptrdiff_t item = 0;
  ptrdiff_t channel = 0;
  ptrdiff_t slice = 0;
  ptrdiff_t row = 0;
  ptrdiff_t column = 1;

  bool operator==(const BlockPlacement&) const = default;
};

enum class ElementCopy {
  kBytes,
  kBytePairsSwapped,  // V U <-> U V; the odd byte of a row stays in its place
  kBytesToFloats,
  kHalfWords,
  kWords,
};

// Touches nothing but the elements of the block, on either side.
void CopyBlock(ElementCopy copy, const BlockExtent& extent, const void* source, const BlockPlacement& from,
               void* destination, const BlockPlacement& to);

}  // namespace zeltora::nn
