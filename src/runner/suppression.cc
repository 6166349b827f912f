/*
 * Lowers the scores of overlapping masks of one class, in one of two ways. The soft form works in
 * rounds and compares masks pair by pair as it needs them, so its candidates may come in any
 * order. The matrix form first counts all intersections, derives the overlaps and each candidate's
 * largest overlap with a better one, and then scales every score once. Both change the scores in
 * place and rely on mask values being 0 or 1, because sums of them serve as pixel counts.
 */
#include "runner/suppression.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "base/neon.h"

namespace zeltora {
namespace {

// The element at q belongs at q * rows mod (size - 1); each cycle of that map is followed once.
template <class T>
void TransposeInPlace(T* data, size_t rows, size_t columns) {
  // For 2 x 3 the elements move 1 to 2, 2 to 4, 4 to 3 and 3 to 1, all mod 5. The first and last
  // elements never move, and sizes below 3 skip the loop, so the modulus is never 0.
  const size_t size = rows * columns;
  std::vector<bool> moved(size);
  for (size_t start = 1; start + 1 < size; ++start) {
    T carried = data[start];
    // Each swap drops the carried element at its place and picks up the one that was there. The
    // cycle closes when `start` itself is written; a start that an earlier cycle covered is
    // skipped.
    for (size_t q = start; !moved[start];) {
      q = q * rows % (size - 1);
      std::swap(carried, data[q]);
      moved[q] = true;
    }
  }
}

// With values of 0 and 1, AND and OR summed over the pixels are the sizes of the intersection and
// the union. Two empty masks give 0 / 0, which is NaN.
float IntersectionOverUnion(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  uint32x4_t both_lanes = vdupq_n_u32(0);
  uint32x4_t either_lanes = vdupq_n_u32(0);
  size_t p = 0;
  for (; p + 4 <= a.size(); p += 4) {
    const uint32x4_t x = vld1q_u32(&a[p]);
    const uint32x4_t y = vld1q_u32(&b[p]);
    both_lanes = vaddq_u32(both_lanes, vandq_u32(x, y));
    either_lanes = vaddq_u32(either_lanes, vorrq_u32(x, y));
  }
  uint32_t both = vaddvq_u32(both_lanes);
  uint32_t either = vaddvq_u32(either_lanes);
  for (; p < a.size(); ++p) {
    both += a[p] & b[p];
    either += a[p] | b[p];
  }
  return static_cast<float>(both) / static_cast<float>(either);
}

// None when every score that is left is NaN.
std::optional<size_t> BestUnpicked(std::span<const float> scores, const std::vector<bool>& picked) {
  std::optional<size_t> best;
  for (size_t k = 0; k < scores.size(); ++k) {
    // A comparison with NaN is false, so such a score is never picked. Of equal scores the first
    // wins.
    if (!picked[k] && scores[k] > (best ? scores[*best] : -1.0f)) best = k;
  }
  return best;
}

// The masks times their transpose: entry (i, j) counts the pixels that both have, entry (i, i) is an area.
std::vector<uint32_t> Intersections(BinaryMasks masks, size_t count) {
  std::vector<uint32_t> by_pixel(masks.values.begin(), masks.values.end());
  // Now row p holds every candidate's value at pixel p side by side, so that one pixel of mask i
  // can be added to all its counts four at a time.
  TransposeInPlaceA(by_pixel.data(), count, masks.pixels);
  std::vector<uint32_t> products(count * count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t* sums = &products[i * count];
    for (size_t p = 0; p < masks.pixels; ++p) {
      if (!masks[i][p]) continue;
      const uint32_t* others = &by_pixel[p * count];
      size_t j = 0;
      for (; j + 4 <= count; j += 4)
        vst1q_u32(sums + j, vaddq_u32(vld1q_u32(sums + j), vld1q_u32(others + j)));
      for (; j < count; ++j) sums[j] += others[j];
    }
  }
  return products;
}

// Entry (i, j) is the overlap of candidate j with a better candidate i of its class, and otherwise 0.
std::vector<float> OverlapsWithBetter(std::span<const int32_t> classes, BinaryMasks masks) {
  const size_t count = classes.size();
  const std::vector<uint32_t> shared = Intersections(masks, count);
  std::vector<float> overlaps(count * count);
  for (size_t i = 0; i < count; ++i) {
    // Starting after i counts on the candidates being sorted best first: only the worse one of a
    // pair gets an entry.
    for (size_t j = i + 1; j < count; ++j) {
      if (classes[i] != classes[j]) continue;
      const uint32_t both = shared[i * count + j];
      // Areas of 6 and 4 that share 2 pixels make a union of 8, and so an overlap of 0.25.
      const uint32_t either = shared[i * count + i] + shared[j * count + j] - both;
      overlaps[i * count + j] = static_cast<float>(both) / static_cast<float>(either);
    }
  }
  return overlaps;
}

// Entry (i, j) is the largest overlap of candidate i with a better one.
std::vector<float> Compensations(const std::vector<float>& overlaps, size_t count) {
  std::vector<float> matrix(count * count);
  // Collects the maximum of each column in the first row. std::max keeps its first argument when
  // the second is NaN, so the NaN of two empty masks is passed over.
  for (size_t entry = 0; entry < matrix.size(); ++entry)
    matrix[entry % count] = std::max(matrix[entry % count], overlaps[entry]);
  // Copying that row to all others and transposing leaves candidate i's maximum all along row i,
  // which lines it up with the overlaps entry by entry.
  for (size_t entry = count; entry < matrix.size(); ++entry) matrix[entry] = matrix[entry - count];
  TransposeInPlaceB(matrix.data(), count, count);
  return matrix;
}

// In the linear form an overlap of 0.6 and a compensation of 0.2 give 0.4 / 0.8 = 0.5; sigma plays
// no part there. A compensation of 1 divides by 0, and the caller drops the result.
float Decay(DecayKernel kernel, float overlap, float compensation, float sigma) {
  if (kernel != DecayKernel::kGaussian) return (1 - overlap) / (1 - compensation);
  return static_cast<float>(
      std::exp(-(double{overlap} * overlap - double{compensation} * compensation) / sigma));
}

}  // namespace

// Every round picks one more candidate, so the loop ends. Later picks see the scores as already
// decayed, while a picked score is final. With sigma 0.5, an overlap of 0.5 multiplies a score by
// exp(-0.5), about 0.61.
void ModelRunner_SoftNms(std::span<float> scores, std::span<const int32_t> classes, BinaryMasks masks,
                         float sigma) {
  std::vector<bool> picked(scores.size());
  while (true) {
    const std::optional<size_t> pick = BestUnpicked(scores, picked);
    if (!pick) return;
    const size_t best = *pick;
    picked[best] = true;
    for (size_t j = 0; j < scores.size(); ++j) {
      if (picked[j] || classes[j] != classes[best]) continue;
      const float overlap = IntersectionOverUnion(masks[j], masks[best]);
      scores[j] *= std::exp(-(overlap * overlap) / sigma);
    }
  }
}

void ModelRunner_MatrixNms(std::span<float> scores, std::span<const int32_t> classes, BinaryMasks masks,
                           DecayKernel kernel, float sigma) {
  const size_t count = scores.size();
  const std::vector<float> overlaps = OverlapsWithBetter(classes, masks);
  const std::vector<float> compensations = Compensations(overlaps, count);
  for (size_t j = 0; j < count; ++j) {
    float coefficient =
        1;  // the best candidate has no compensation, so its decay of any other is at most this
    // Walks down column j, one row for each possible suppressor. Rows without an overlap give a
    // decay of at least 1 for a positive sigma, so they leave the minimum alone.
    for (size_t entry = j; entry < overlaps.size(); entry += count) {
      const float decay = Decay(kernel, overlaps[entry], compensations[entry], sigma);
      if (std::isfinite(decay)) coefficient = std::min(coefficient, decay);
    }
    scores[j] *= coefficient;
  }
}

void TransposeInPlaceA(uint32_t* data, size_t rows, size_t columns) { TransposeInPlace(data, rows, columns); }
void TransposeInPlaceB(float* data, size_t rows, size_t columns) { TransposeInPlace(data, rows, columns); }

}  // namespace zeltora
