// The trained segmentation network as it comes, evaluated by the textbook formulas of its operators: nothing
// is folded or fused, and neither the network writer nor the inference engine takes part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "importer/source_model.h"

namespace zeltora::test {

std::vector<std::byte> SourceModelFile();

// The logit of a person at each pixel of a dense, square BGR24 picture.
std::vector<float> NaiveLogits(const importer::SourceModel& model, std::span<const uint8_t> bgr, int side);

}  // namespace zeltora::test
