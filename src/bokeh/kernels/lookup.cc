/*
 * Maps bytes through tables, sixteen at a time, with the rows of each plane split into stripes.
 * Highlight weights come from a 16-entry table built at compile time, whereas Bokeh_ApplyLut takes
 * a full table from its caller. Bokeh_Sharpness does three steps row by row: it resets weights,
 * writes the sharpness, and then overwrites the depths with radii. It only updates the weights, so
 * they must have been filled in before.
 */
#include "bokeh/kernels/lookup.h"

#include "bokeh/kernels/blocks.h"

namespace zeltora::bokeh {
namespace {

constexpr int kHighlightBand = 5;  // half the number of luma levels that count as highlights
constexpr int kHighlightGain = 20;
constexpr int kHighlightThreshold = 255 - 2 * kHighlightBand;

// By luma above the threshold.
constexpr std::array<uint8_t, kBlock> kHighlightWeights = [] {
  std::array<uint8_t, kBlock> weights{};
  for (int above = 0; above <= 2 * kHighlightBand; ++above) {
    // Fixed point with 14 fraction bits, rounded. One level above the threshold gives (1638 * 20 +
    // 8192) >> 14 = 2, and ten levels give 20. Level 0 would give 0 and is raised to 1.
    const int weight = (16384 / (2 * kHighlightBand) * kHighlightGain * above + 8192) >> 14;
    weights[above] = static_cast<uint8_t>(std::max(weight, 1));
  }
  return weights;
}();

// The table fills 16 registers. An index beyond a quarter of it leaves the result as it is.
void Bokeh_ApplyLutRows(InPlane source, OutPlane destination, const ByteTable& table, Stripe stripe) {
  const uint8x16x4_t first = vld1q_u8_x4(&table[0]), second = vld1q_u8_x4(&table[64]);
  const uint8x16x4_t third = vld1q_u8_x4(&table[128]), fourth = vld1q_u8_x4(&table[192]);
  const auto look_up = [&](const uint8_t* in, uint8_t* out) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t index = vld1q_u8(in);
    uint8x16_t value = vqtbl4q_u8(first, index);
    // The subtractions wrap, so exactly one of the four lookups finds its index in range. Index
    // 130 gets 0 from the first, is 66 here and changes nothing, is 2 in the third and picks
    // table[130], and is 194 in the fourth.
    value = vqtbx4q_u8(value, second, vsubq_u8(index, vdupq_n_u8(64)));
    value = vqtbx4q_u8(value, third, vsubq_u8(index, vdupq_n_u8(128)));
    vst1q_u8(out, vqtbx4q_u8(value, fourth, vsubq_u8(index, vdupq_n_u8(192))));
  };
  for (int y = stripe.first; y < stripe.end; ++y) {
    ForEachBlock(source.width, look_up, Read(source.row(y)), Write(destination.row(y)));
  }
}

void Bokeh_HighlightWeightsRows(InPlane luma, OutPlane weights, Stripe stripe) {
  const uint8x16_t table = vld1q_u8(kHighlightWeights.data());
  const auto weigh = [=](const uint8_t* in, uint8_t* out) ZELTORA_INLINE_LAMBDA {
    // The subtraction saturates: luma 0 to 245 lands on entry 0, and 255 on entry 10, the last one
    // filled.
    vst1q_u8(out, vqtbl1q_u8(table, vqsubq_u8(vld1q_u8(in), vdupq_n_u8(kHighlightThreshold))));
  };
  for (int y = stripe.first; y < stripe.end; ++y) {
    ForEachBlock(luma.width, weigh, Read(luma.row(y)), Write(weights.row(y)));
  }
}

void Bokeh_SharpnessRows(const DepthTables& tables, OutPlane depths, OutPlane sharpness, OutPlane weights,
                         Stripe stripe) {
  const uint8x16_t focus = vdupq_n_u8(tables.focus);
  const auto reset_near = [=](const uint8_t* depth, uint8_t* weight) ZELTORA_INLINE_LAMBDA {
    // Smaller depths are nearer. A depth equal to the focus counts as near and gets weight 1, and
    // beyond it the old weight stays.
    vst1q_u8(weight, vbslq_u8(vcgeq_u8(focus, vld1q_u8(depth)), vdupq_n_u8(1), vld1q_u8(weight)));
  };
  for (int y = stripe.first; y < stripe.end; ++y) {
    ForEachBlock(depths.width, reset_near, Read(depths.row(y)), Update(weights.row(y)));
    // This lookup and the comparison above need the depths, so the lookup that replaces them with
    // radii has to come last.
    Bokeh_ApplyLutRows(depths, sharpness, tables.sharpness, {y, y + 1});
    Bokeh_ApplyLutRows(depths, depths, tables.radius, {y, y + 1});
  }
}

}  // namespace

void Bokeh_ApplyLut(const Stripes& stripes, InPlane source, OutPlane destination, const ByteTable& table,
                    Split split) {
  ForEachStripe(stripes, split, source.height,
                [&](Stripe stripe) { Bokeh_ApplyLutRows(source, destination, table, stripe); });
}

void Bokeh_HighlightWeights(const Stripes& stripes, InPlane luma, OutPlane weights) {
  ForEachStripe(stripes, kFixedEvenSplit, luma.height,
                [&](Stripe stripe) { Bokeh_HighlightWeightsRows(luma, weights, stripe); });
}

void Bokeh_Sharpness(const Stripes& stripes, const DepthTables& tables, OutPlane depths_to_radii,
                     OutPlane sharpness, OutPlane weights) {
  ForEachStripe(stripes, kFixedEvenSplit, depths_to_radii.height, [&](Stripe stripe) {
    Bokeh_SharpnessRows(tables, depths_to_radii, sharpness, weights, stripe);
  });
}

}  // namespace zeltora::bokeh
