#include "runner/instance_decoding.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "runner/suppression.h"

namespace zeltora {
namespace {

constexpr float kSigma = 0.5f;
constexpr double kSmallestAreaFraction = 0.001;

// Parallel lists, as the suppressions take them.
struct Candidates : DecodedInstances {
  std::vector<float> scores;

  void Add(int32_t cell, int32_t category, float score) {
    cells.push_back(cell);
    classes.push_back(category);
    scores.push_back(score);
  }

  void AddFrom(const Candidates& other, size_t k) { Add(other.cells[k], other.classes[k], other.scores[k]); }
};

std::span<const float> MaskOf(const InstanceGrid& grid, size_t cell) {
  return {grid.masks + cell * grid.mask_pixels, grid.mask_pixels};
}

// Each pixel adds 1 when it is certain either way and 0 when it is undecided.
float Quality(std::span<const float> mask) {
  float sum = 0;
  for (const double value : mask) sum = static_cast<float>(sum + 4 * (value - 0.5) * (value - 0.5));
  return sum;
}

bool IsTiny(std::span<const float> mask, float threshold) {
  const auto area = std::ranges::count_if(mask, [=](float value) { return value > threshold; });
  return static_cast<float>(area) <=
         static_cast<float>(static_cast<double>(mask.size()) * kSmallestAreaFraction);
}

Candidates FindCandidates(const InstanceGrid& grid, const InstanceDecoding& options) {
  const size_t cell_count = grid.side * grid.side;
  Candidates found;
  for (size_t cell = 0; cell < cell_count; ++cell) {
    float best = 0;
    size_t category = 0;
    for (size_t c = 1; c < grid.classes; ++c) {
      if (!(grid.scores[c * cell_count + cell] > best)) continue;
      best = grid.scores[c * cell_count + cell];
      category = c;
    }
    const std::span<const float> mask = MaskOf(grid, cell);
    if (best <= options.score_threshold || IsTiny(mask, options.mask_threshold)) continue;
    const float fused = Quality(mask) * options.fusion_weight / static_cast<float>(mask.size()) +
                        (1 - options.fusion_weight) * best;
    found.Add(static_cast<int32_t>(cell), static_cast<int32_t>(category), fused);
  }
  return found;
}

Candidates Best(const Candidates& candidates, size_t limit) {
  const std::vector<size_t> order = ArgsortDescending(candidates.scores);
  Candidates best;
  for (size_t rank = 0; rank < std::min(limit, order.size()); ++rank) best.AddFrom(candidates, order[rank]);
  return best;
}

// The survivors keep their order, and the scores that they had before.
Candidates Suppress(const Candidates& candidates, const InstanceGrid& grid, const InstanceDecoding& options) {
  std::vector<uint32_t> binary;
  binary.reserve(candidates.cells.size() * grid.mask_pixels);
  for (const int32_t cell : candidates.cells) {
    for (const float value : MaskOf(grid, cell)) binary.push_back(value > options.mask_threshold);
  }
  const BinaryMasks masks = {binary, grid.mask_pixels};
  std::vector<float> decayed = candidates.scores;
  if (options.suppression == Suppression::kSoft) {
    ModelRunner_SoftNms(decayed, candidates.classes, masks, kSigma);
  } else {
    ModelRunner_MatrixNms(decayed, candidates.classes, masks, DecayKernel::kGaussian, kSigma);
  }
  Candidates survivors;
  for (size_t k = 0; k < decayed.size(); ++k) {
    if (decayed[k] > options.keep_threshold) survivors.AddFrom(candidates, k);
  }
  return survivors;
}

}  // namespace

DecodedInstances ModelRunner_DecodeInstances(const InstanceGrid& grid, const InstanceDecoding& options) {
  const Candidates ranked = Best(FindCandidates(grid, options), options.candidate_limit);
  Candidates kept = Best(Suppress(ranked, grid, options), options.result_limit);
  return {std::move(kept.cells), std::move(kept.classes)};
}

std::vector<size_t> ArgsortDescending(std::span<const float> scores, bool descending) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (std::isnan(scores[b])) return !std::isnan(scores[a]);
    return descending ? scores[a] > scores[b] : scores[a] < scores[b];
  });
  return order;
}

}  // namespace zeltora
