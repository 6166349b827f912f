// What each type of model keeps, feeds its network and does with the result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runner/model_descriptor.h"

namespace zeltora {

enum class ModelDecoder : uint8_t {
  kNone,
  kScores,     // the network's outputs, one after another
  kInstances,  // the masks of the best instances
  kZeros,      // the network is not run
};

struct ModelTraits {
  struct Count {
    size_t least = 0;
    size_t most = 0;

    bool Admits(size_t count) const { return count >= least && count <= most; }
  };

  ModelDecoder decoder = ModelDecoder::kNone;

  // Of the first network. The planes below follow the image in their order: as further inputs, or as further
  // channels when there is only one input.
  Count inputs;
  Count outputs;

  bool has_mask = false;
  bool has_auxiliary = false;
  bool has_gray = false;

  bool forces_resampler = false;
};

// A type above ModelType::kLast has nothing.
const ModelTraits& TraitsOfModelType(ModelType type);

// Whether the model is always prepared with ResampleMode::kResampler.
bool ModelForcesResampler(ModelType type, int32_t model_id);

}  // namespace zeltora
