// Finds objects in the outputs of a grid network, which gives each cell of a square grid a score for every
// class and a mask. Confident cells with masks that are not tiny are candidates; they are ranked by their
// score and by how decided their masks are, and duplicates are suppressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zeltora {

struct InstanceGrid {
  const float* masks;   // a plane for each cell
  const float* scores;  // a plane of cells for each class; class 0 is the background
  size_t mask_pixels;
  size_t side;  // in cells
  size_t classes;
};

enum class Suppression : int32_t { kSoft = 0, kMatrix = 1 };

// Every threshold must be exceeded.
struct InstanceDecoding {
  float score_threshold = 0.55f;
  float fusion_weight = 0.8f;   // the share of the mask's quality in the ranking
  float keep_threshold = 0.7f;  // of the ranking score after suppression
  float mask_threshold = 0.5f;
  size_t candidate_limit = 500;  // before suppression
  size_t result_limit = 10;
  Suppression suppression = Suppression::kSoft;
};

// Best first.
struct DecodedInstances {
  std::vector<int32_t> cells;
  std::vector<int32_t> classes;
};

DecodedInstances ModelRunner_DecodeInstances(const InstanceGrid& grid, const InstanceDecoding& options);

// The indexes of `scores` in their order. Equal scores keep theirs, and NaN comes last.
std::vector<size_t> ArgsortDescending(std::span<const float> scores, bool descending = true);

}  // namespace zeltora
