// Square sparse matrices in modified sparse row layout, and a solver for them.
#pragma once

#include <cstdint>
#include <span>

#include "base/buffer.h"

namespace zeltora {

// Two borrowed arrays. value[i] is the diagonal of row i. The row's other entries k, with the column index[k]
// and the value value[k], run from index[i] to index[i + 1]; they start at index[0] = size + 1.
struct SparseMsrMatrix {
  float* value = nullptr;
  int32_t* index = nullptr;

  int size() const { return index[0] - 1; }
};

// The sum needs room for size + 1 entries and the off-diagonal ones of both. False for lack of memory.
[[nodiscard]] bool SparseMsr_Add(SparseMsrMatrix sum, SparseMsrMatrix a, SparseMsrMatrix b);

// product = a x.
void SparseMsr_Multiply(SparseMsrMatrix a, std::span<const float> x, std::span<float> product);

// Improves the guess `x` by biconjugate gradients, until the squared residual has fallen to a thousandth.
// False, with `x` of no use, if 32 iterations do not get there or memory is lacking.
[[nodiscard]] bool SparseMsr_SolveBiCG(HostHeap heap, std::span<float> x, SparseMsrMatrix a,
                                       std::span<const float> right_hand_side);

}  // namespace zeltora
