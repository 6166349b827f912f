/*
 * Adds and multiplies square sparse matrices, and solves linear systems with them by iteration.
 * Each round of the solver multiplies by the matrix and by its transpose, so the matrix need not
 * be symmetric. The addition builds the rows of the sum in order, each starting where the last one
 * ended, so the sum must not share arrays with its terms.
 */
#include "stereo/sparse_matrix.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "stereo/work_block.h"

namespace zeltora {
namespace {

constexpr int kMaxIterations = 32;
constexpr float kTolerance = 0.001f;

// Summed in index order, so that every target converges in the same iteration.
float Dot(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f);
}

// out = a + scale b
void AddScaled(std::span<float> out, std::span<const float> a, float scale, std::span<const float> b) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] + scale * b[i];
}

// Walks the rows of `a`, but scatters each into the products of its columns. The diagonal loop
// must finish first: it sets what the second loop adds to.
void MultiplyTransposed(SparseMsrMatrix a, std::span<const float> x, std::span<float> product) {
  for (size_t i = 0; i < x.size(); ++i) product[i] = a.value[i] * x[i];
  for (size_t i = 0; i < x.size(); ++i) {
    const float factor = x[i];
    for (int k = a.index[i]; k < a.index[i + 1]; ++k) product[a.index[k]] += a.value[k] * factor;
  }
}

}  // namespace

bool SparseMsr_Add(SparseMsrMatrix sum, SparseMsrMatrix a, SparseMsrMatrix b) {
  const int size = a.size();
  HeapBuffer<int32_t> latest_entry;  // of the sum, for each column
  if (!latest_entry.AllocateZeroed(size)) return false;
  int next = sum.index[0] = size + 1;
  for (int i = 0; i < size; ++i) {
    sum.value[i] = a.value[i] + b.value[i];
    for (const SparseMsrMatrix& term : {a, b}) {
      for (int k = term.index[i]; k < term.index[i + 1]; ++k) {
        int32_t& entry = latest_entry[term.index[k]];
        // An entry below the row's start is from an earlier row, or the initial 0, so the column
        // is new here. With size 3, row 0 starts at 4: column 2 of `a` opens entry 4, and column 2
        // of `b` adds to it. Row 1 then starts at 5, so 4 no longer counts.
        if (entry < sum.index[i]) {
          entry = next++;
          sum.index[entry] = term.index[k];
          sum.value[entry] = 0;
        }
        sum.value[entry] += term.value[k];
      }
    }
    sum.index[i + 1] = next;
  }
  return true;
}

// `product` must not overlap `x`, which later rows still read.
void SparseMsr_Multiply(SparseMsrMatrix a, std::span<const float> x, std::span<float> product) {
  for (size_t i = 0; i < x.size(); ++i) {
    float sum = a.value[i] * x[i];
    for (int k = a.index[i]; k < a.index[i + 1]; ++k) sum += a.value[k] * x[a.index[k]];
    product[i] = sum;
  }
}

bool SparseMsr_SolveBiCG(HostHeap heap, std::span<float> x, SparseMsrMatrix a,
                         std::span<const float> right_hand_side) {
  std::span<float> residual, direction, shadow_residual, shadow_direction, product;
  WorkBlock block;
  const auto carve = [&] {
    for (auto* vector : {&residual, &direction, &shadow_residual, &shadow_direction, &product}) {
      *vector = block.TakeArray<float>(x.size());
    }
  };
  if (!block.Allocate(heap, carve)) return false;

  SparseMsr_Multiply(a, x, product);
  AddScaled(residual, right_hand_side, -1, product);
  for (const auto copy : {direction, shadow_residual, shadow_direction})
    std::ranges::copy(residual, copy.begin());
  // The floor keeps the tolerance at 0.001 or more: a squared residual of 50 gives 0.05, one of
  // 0.2 gives 0.001.
  float rho = std::max(Dot(residual, residual), 1.0f);
  const float tolerance = kTolerance * rho;

  for (int iteration = 0; iteration < kMaxIterations && !std::isnan(rho); ++iteration) {
    SparseMsr_Multiply(a, direction, product);
    const float alpha = rho / Dot(shadow_direction, product);
    AddScaled(x, x, alpha, direction);
    AddScaled(residual, residual, -alpha, product);
    MultiplyTransposed(a, shadow_direction, product);
    AddScaled(shadow_residual, shadow_residual, -alpha, product);

    const float next_rho = Dot(residual, shadow_residual);
    // The product of the two residuals can be negative. A NaN fails this test, and ends the loop
    // at its next check.
    if (std::abs(next_rho) < tolerance) return true;
    const float beta = next_rho / rho;
    AddScaled(direction, residual, beta, direction);
    AddScaled(shadow_direction, shadow_residual, beta, shadow_direction);
    rho = next_rho;
  }
  return false;
}

}  // namespace zeltora
