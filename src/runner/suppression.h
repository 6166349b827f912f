// Non-maximum suppression of object masks: instead of dropping a mask that overlaps a better one of its
// class, it lowers its score by how much they overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zeltora {

// One row of `pixels` values, each 0 or 1, for each candidate.
struct BinaryMasks {
  std::span<const uint32_t> values;
  size_t pixels;

  std::span<const uint32_t> operator[](size_t candidate) const {
    return values.subspan(candidate * pixels, pixels);
  }
};

enum class DecayKernel : int32_t { kGaussian = 0, kLinear = 1 };

// Picks the best candidate that is left, again and again, and each time decays the others.
void ModelRunner_SoftNms(std::span<float> scores, std::span<const int32_t> classes, BinaryMasks masks,
                         float sigma);

// Decays all at once. The candidates come best first; one that is itself suppressed suppresses less.
void ModelRunner_MatrixNms(std::span<float> scores, std::span<const int32_t> classes, BinaryMasks masks,
                           DecayKernel kernel, float sigma);

// A row-major rows x columns matrix becomes columns x rows.
void TransposeInPlaceA(uint32_t* data, size_t rows, size_t columns);
void TransposeInPlaceB(float* data, size_t rows, size_t columns);

}  // namespace zeltora
