#include "stereo/bilateral_solve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "stereo/bilateral_grid.h"
#include "stereo/sparse_matrix.h"
#include "stereo/work_block.h"

namespace zeltora {
namespace {

constexpr float kSmoothness = 16;  // against a confidence of 1
constexpr int kNormalisations = 5;
constexpr double kNegligible = 0.0001;

SparseMsrMatrix TakeMatrix(WorkBlock& block, size_t entries) {
  return {block.TakeArray<float>(entries).data(), block.TakeArray<int32_t>(entries).data()};
}

// The grid and its linear system, with a row for each vertex.
struct System {
  // For as many vertices as there are pixels. Only the part that the grid needs is ever touched.
  bool Allocate(HostHeap heap, int width, int height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    return block.Allocate(heap, [&] {
      labels = block.TakePlane<int32_t>(width, height);
      for (std::span<float>* vector : Vectors()) *vector = block.TakeArray<float>(pixels);
      blur = TakeMatrix(block, kGridEntriesPerPixel * pixels);
      confidence = TakeMatrix(block, pixels + 1);
      matrix = TakeMatrix(block, kGridEntriesPerPixel * pixels);
    });
  }

  // Makes the vectors and the confidence zeros of this size.
  void Start(int vertices) {
    for (std::span<float>* vector : Vectors()) std::ranges::fill(*vector = vector->first(vertices), 0.0f);
    std::fill_n(confidence.value, vertices, 0.0f);
    std::fill_n(confidence.index, vertices + 1, vertices + 1);
  }

  std::array<std::span<float>*, 5> Vectors() { return {&mass, &normaliser, &blurred, &target, &solution}; }

  WorkBlock block;
  Plane<int32_t> labels;
  SparseMsrMatrix blur;
  std::span<float> mass;  // the number of pixels
  std::span<float> normaliser;
  std::span<float> blurred;
  std::span<float> target;
  std::span<float> solution;
  SparseMsrMatrix confidence;  // diagonal
  SparseMsrMatrix matrix;
};

// Sums the pixels into their vertices. Their weighted mean is the first guess.
void Splat(std::span<const int32_t> labels, std::span<const uint8_t> map, std::span<const float> confidence,
           const System& system) {
  for (size_t p = 0; p < labels.size(); ++p) {
    const int v = labels[p];
    system.mass[v] += 1;
    system.confidence.value[v] += confidence[p];
    system.target[v] += confidence[p] * map[p];
  }
  for (size_t v = 0; v < system.solution.size(); ++v) {
    const float weight = system.confidence.value[v];
    system.solution[v] = weight > kNegligible ? system.target[v] / weight : 0;
  }
}

// Scales the blur so that it keeps each vertex's mass, then turns it into the cost of not being smooth.
void BlurToSmoothness(SparseMsrMatrix blur, const System& system) {
  const std::span<const float> mass = system.mass;
  const std::span<float> n = system.normaliser;
  std::ranges::fill(n, 1.0f);
  for (int i = 0; i < kNormalisations; ++i) {
    SparseMsr_Multiply(blur, n, system.blurred);
    for (size_t v = 0; v < n.size(); ++v) n[v] = std::sqrt(mass[v] * n[v] / system.blurred[v]);
  }
  for (size_t v = 0; v < n.size(); ++v) {
    blur.value[v] = kSmoothness * (mass[v] - n[v] * blur.value[v] * n[v]);
    for (int k = blur.index[v]; k < blur.index[v + 1]; ++k) {
      blur.value[k] = -kSmoothness * blur.value[k] * n[v] * n[blur.index[k]];
    }
  }
}

void DivideRowsByDiagonal(SparseMsrMatrix matrix, std::span<float> target) {
  for (size_t v = 0; v < target.size(); ++v) {
    if (!(std::abs(matrix.value[v]) > kNegligible)) continue;
    const float scale = 1 / matrix.value[v];
    matrix.value[v] = 1;
    target[v] *= scale;
    for (int k = matrix.index[v]; k < matrix.index[v + 1]; ++k) matrix.value[k] *= scale;
  }
}

void Slice(std::span<const int32_t> labels, std::span<const float> solution, std::span<uint8_t> map) {
  for (size_t p = 0; p < labels.size(); ++p) {
    const float value = solution[labels[p]];
    if (value > -1 && value < 256) map[p] = static_cast<uint8_t>(value);
  }
}

}  // namespace

bool Depth_BilateralSolve(HostHeap heap, Plane<const uint8_t> guide, Plane<uint8_t> map,
                          Plane<const float> confidence) {
  System system;
  if (!system.Allocate(heap, map.width, map.height)) return false;
  const int vertices = BilateralGrid_Build(heap, system.blur, system.labels, guide);
  if (vertices < 1) return false;

  system.Start(vertices);
  Splat(Flat(system.labels), Flat(map), Flat(confidence), system);
  BlurToSmoothness(system.blur, system);
  if (!SparseMsr_Add(system.matrix, system.blur, system.confidence)) return true;
  DivideRowsByDiagonal(system.matrix, system.target);
  if (SparseMsr_SolveBiCG(heap, system.solution, system.matrix, system.target)) {
    Slice(Flat(system.labels), system.solution, Flat(map));
  }
  return true;
}

}  // namespace zeltora
