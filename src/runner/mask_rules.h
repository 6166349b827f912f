// How a model's scores become the mask that it is fed on its next run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runner/model_descriptor.h"

namespace zeltora {

enum class MaskRule : uint8_t {
  kUnchanged,
  kSecondChannel,      // 255 where channel 1 scores at least as high as channel 0
  kSecondChannelHalf,  // 127 there
  kFirstChannel,       // 255 where channel 0 scores higher
  kProbability,        // 255 times the probability that channel 0 states
  kStretchedSoftmax,   // channel 0 becomes its softmax, and the mask is that stretched over 0 .. 255
};

struct ScorePlanes {
  float* values;
  size_t pixels;        // of a plane
  bool is_probability;  // else logits
};

MaskRule ChooseMaskRule(ModelType type, int32_t model_id);
uint32_t ChannelsReadBy(MaskRule rule);
void ApplyMaskRule(MaskRule rule, const ScorePlanes& scores, uint8_t* mask);

}  // namespace zeltora
