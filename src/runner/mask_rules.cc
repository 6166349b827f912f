#include "runner/mask_rules.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "base/numeric.h"
#include "runner/model_ids.h"
#include "runner/score_bytes.h"

namespace zeltora {
namespace {

constexpr ModelIdRange kFirstChannelIds[] = {151,  5057,         {8000, 8002}, {8011, 8012},
                                             8201, {8208, 8209}, 8215,         8304};
constexpr ModelIdRange kHalfIds[] = {3, 1003};
constexpr ModelIdRange kProbabilityIds[] = {{8007, 8008}, {8020, 8021}, {8034, 8035}};
constexpr ModelIdRange kUnchangedIds[] = {{152, 153}, {8022, 8023}};
constexpr ModelIdRange kHalfWithAuxiliaryIds[] = {957};
constexpr ModelIdRange kSoftmaxIds[] = {2006};

// The models that do not follow the usual rule of their type.
struct Exception {
  ModelType type;
  std::span<const ModelIdRange> ids;
  MaskRule rule;
};

constexpr Exception kExceptions[] = {
    {ModelType::kFeedbackMask, kFirstChannelIds, MaskRule::kFirstChannel},
    {ModelType::kFeedbackMask, kHalfIds, MaskRule::kSecondChannelHalf},
    {ModelType::kFeedbackMask, kProbabilityIds, MaskRule::kProbability},
    {ModelType::kFeedbackMask, kUnchangedIds, MaskRule::kUnchanged},
    {ModelType::kMaskAndAuxiliary, kHalfWithAuxiliaryIds, MaskRule::kSecondChannelHalf},
    {ModelType::kMaskAndAuxiliary, kSoftmaxIds, MaskRule::kStretchedSoftmax},
};

template <bool kFirstWins>
void MarkWinner(const ScorePlanes& scores, uint8_t mark, uint8_t* mask) {
  ScoresToBytes(scores.values, scores.pixels, mask, [=](auto load) ZELTORA_INLINE_LAMBDA {
    const float32x4_t lead = vsubq_f32(load(0), load(1));
    const float32x4_t zero = vdupq_n_f32(0);
    return vandq_u32(kFirstWins ? vcgtq_f32(lead, zero) : vcleq_f32(lead, zero), vdupq_n_u32(mark));
  });
}

// (channel 0 - offset) * gain, truncated and saturated; NaN gives 0.
void ScaleFirstChannel(const ScorePlanes& scores, float offset, float gain, uint8_t* mask) {
  ScoresToBytes(scores.values, scores.pixels, mask, [=](auto load) ZELTORA_INLINE_LAMBDA {
    const float32x4_t scaled = vmulq_n_f32(vsubq_f32(load(0), vdupq_n_f32(offset)), gain);
    return vminq_u32(vcvtq_u32_f32(scaled), vdupq_n_u32(255));
  });
}

void MarkProbability(const ScorePlanes& scores, uint8_t* mask) {
  if (scores.is_probability) return ScaleFirstChannel(scores, 0, 255, mask);
  for (size_t i = 0; i < scores.pixels; ++i)
    mask[i] = SaturateCast<uint8_t>(1 / (1 + double{std::exp(-scores.values[i])}) * 255);
}

void MarkStretchedSoftmax(const ScorePlanes& scores, uint8_t* mask) {
  float largest = 0;
  float smallest = 0;
  for (size_t i = 0; i < scores.pixels; ++i) {
    const float first = std::exp(scores.values[i]);
    const float probability = first / (first + std::exp(scores.values[scores.pixels + i]));
    scores.values[i] = probability;
    largest = std::max(largest, probability);
    smallest = i == 0 ? probability : std::min(smallest, probability);
  }
  ScaleFirstChannel(scores, smallest, largest > smallest ? 255 / (largest - smallest) : 0, mask);
}

}  // namespace

MaskRule ChooseMaskRule(ModelType type, int32_t model_id) {
  for (const Exception& exception : kExceptions) {
    if (exception.type == type && ContainsModelId(exception.ids, model_id)) return exception.rule;
  }
  return type == ModelType::kFeedbackMask ? MaskRule::kSecondChannel : MaskRule::kUnchanged;
}

uint32_t ChannelsReadBy(MaskRule rule) {
  if (rule == MaskRule::kUnchanged) return 0;
  return rule == MaskRule::kProbability ? 1 : 2;
}

void ApplyMaskRule(MaskRule rule, const ScorePlanes& scores, uint8_t* mask) {
  switch (rule) {
    case MaskRule::kUnchanged:
      return;
    case MaskRule::kSecondChannel:
      return MarkWinner<false>(scores, 255, mask);
    case MaskRule::kSecondChannelHalf:
      return MarkWinner<false>(scores, 127, mask);
    case MaskRule::kFirstChannel:
      return MarkWinner<true>(scores, 255, mask);
    case MaskRule::kProbability:
      return MarkProbability(scores, mask);
    case MaskRule::kStretchedSoftmax:
      return MarkStretchedSoftmax(scores, mask);
  }
}

}  // namespace zeltora
