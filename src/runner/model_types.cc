/*
 * Looks up by model type what a model needs, and decides whether it must use the resampler. The
 * type's number is the index into the table of traits, so the rows have to stay in the order of
 * ModelType. The resampler is forced from two sides: by the flag in the type's row, or by the
 * model's own id.
 */
#include "runner/model_types.h"

#include <iterator>

#include "runner/model_ids.h"

namespace zeltora {
namespace {

using enum ModelDecoder;

// Fields left out keep their defaults: no decoder, no planes, and counts that admit only 0. Type 4
// admits one to three inputs, since its mask and auxiliary plane come as inputs of their own or as
// channels of the image's input.
constexpr ModelTraits kTraits[] = {
    /* 0 */ {.decoder = kScores, .inputs = {1, 1}, .outputs = {1, 1}},
    /* 1 */ {.decoder = kScores, .inputs = {1, 2}, .outputs = {1, 1}, .has_mask = true},
    /* 2 */ {.has_gray = true},
    /* 3 */ {.decoder = kScores, .inputs = {1, 2}, .outputs = {1, 1}, .has_auxiliary = true},
    /* 4 */
    {.decoder = kScores, .inputs = {1, 3}, .outputs = {1, 1}, .has_mask = true, .has_auxiliary = true},
    /* 5 */
    {.decoder = kScores, .inputs = {3, 3}, .outputs = {1, 1}, .has_auxiliary = true, .has_gray = true},
    /* 6 */ {.has_mask = true, .has_gray = true},
    /* 7 */ {.decoder = kInstances, .inputs = {1, 1}, .outputs = {2, 2}},
    /* 8 */ {.decoder = kScores, .inputs = {1, 1}, .outputs = {1, 1}},
    /* 9 */ {.forces_resampler = true},
    /* 10 */ {.has_auxiliary = true},
    /* 11 */ {.has_auxiliary = true},
    /* 12 */ {},
    /* 13 */ {.has_mask = true, .forces_resampler = true},
    /* 14 */ {.forces_resampler = true},
    /* 15 */ {.has_mask = true, .forces_resampler = true},
    /* 16 */ {.decoder = kScores, .inputs = {1, 1}, .outputs = {1, 5}},
    /* 17 */ {},
    /* 18 */ {.decoder = kZeros, .has_auxiliary = true},
};
// Catches a missing or surplus row at build time, but not two rows in the wrong order.
static_assert(std::size(kTraits) == static_cast<size_t>(ModelType::kLast) + 1);

constexpr ModelIdRange kResamplerIds[] = {
    55,           60,           74,           121,          126,          134,          157,
    853,          1038,         {1041, 1042}, 1045,         1048,         {5007, 5008}, {5015, 5018},
    {5025, 5034}, {5037, 5049}, {5053, 5056}, 5058,         {5062, 5064}, {5068, 5069}, {5071, 5072},
    5075,         5087,         {7996, 7997}, {8005, 8006}, 8014,         8303};

}  // namespace

const ModelTraits& TraitsOfModelType(ModelType type) {
  static constexpr ModelTraits kNothing;
  return type <= ModelType::kLast ? kTraits[static_cast<size_t>(type)] : kNothing;
}

bool ModelForcesResampler(ModelType type, int32_t model_id) {
  return TraitsOfModelType(type).forces_resampler || ContainsModelId(kResamplerIds, model_id);
}

}  // namespace zeltora
