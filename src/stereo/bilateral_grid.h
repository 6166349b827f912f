// A colour image as a graph. It is cut into square blocks, and the pixels of a block that share a coarse
// colour make one vertex. Edges join the neighbouring colours of a block, and equal colours of neighbouring
// blocks: whatever spreads along them stays within an object.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/plane.h"
#include "stereo/sparse_matrix.h"

namespace zeltora {

inline constexpr int kGridEntriesPerPixel = 3;

inline constexpr int kGridNoMemory = 0;
inline constexpr int kGridTooDense = -1;

// Writes each pixel's vertex to `labels`, and to `blur` the matrix with 10 on the diagonal and 1 for each
// edge; its arrays hold kGridEntriesPerPixel for each pixel. `guide` has three bytes for each label. Returns
// the number of vertices, which are numbered as they occur, block by block; or one of the two failures.
int BilateralGrid_Build(HostHeap heap, SparseMsrMatrix blur, Plane<int32_t> labels,
                        Plane<const uint8_t> guide);

}  // namespace zeltora
