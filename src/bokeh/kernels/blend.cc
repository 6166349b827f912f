/*
 * Mixes 8-bit planes in blocks of 16 bytes. The public functions at the end split the picture into
 * stripes of rows, and a row function runs one lambda over each row or pair of rows through
 * ForEachBlock. Blending and compositing sum two products in 16-bit lanes and round once, when
 * narrowing back to bytes. The masked copies do no arithmetic on pixels and only choose between
 * the source byte and the one already in the destination.
 */
#include "bokeh/kernels/blend.h"

#include "bokeh/kernels/blocks.h"

namespace zeltora::bokeh {
namespace {

// With 7 bits the full share, 128, still fits a byte lane, which 256 would not.
constexpr int kBlendBits = 7;
constexpr int kFullShare = 1 << kBlendBits;

// The two shares add up to 128, so a pixel that is equal in both pictures is unchanged. With a
// share of 32, a current 200 and a previous 100 give (200 * 32 + 100 * 96 + 64) >> 7 = 125.
void Bokeh_TemporalBlendRows(OutPlane current, InPlane previous, int share, Stripe stripe) {
  const uint8x16_t new_share = vdupq_n_u8(static_cast<uint8_t>(share));
  const uint8x16_t old_share = vdupq_n_u8(static_cast<uint8_t>(kFullShare - share));
  const auto blend = [=](uint8_t* now, const uint8_t* before) ZELTORA_INLINE_LAMBDA {
    const Words sum = AddProduct(WideProduct(vld1q_u8(now), new_share), vld1q_u8(before), old_share);
    vst1q_u8(now, RoundToBytes<kBlendBits>(sum));
  };
  for (int y = stripe.first; y < stripe.end; ++y) {
    ForEachBlock(current.width, blend, Update(current.row(y)), Read(previous.row(y)));
  }
}

template <int kSubsampling>
void CompositeRows(InPlane a, InPlane b, OutPlane output, InPlane alpha, Stripe stripe) {
  const auto mix = [](const uint8_t* from_a, const uint8_t* from_b, const uint8_t* from_alpha,
                      uint8_t* out) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t share = kSubsampling == 1 ? vld1q_u8(from_alpha) : RepeatEvenBytes(vld1q_u8(from_alpha));
    // The inverted share is 255 - share, so the sum is at most 255 * 255 and cannot overflow 16
    // bits. Where both inputs are equal, values up to 128 come out unchanged and larger ones lose
    // a level: 255 gives (65025 + 128) >> 8 = 254.
    const Words sum = AddProduct(WideProduct(vld1q_u8(from_b), share), vld1q_u8(from_a), vmvnq_u8(share));
    vst1q_u8(out, RoundToBytes<8>(sum));
  };
  for (int y = stripe.first; y < stripe.end; ++y) {
    ForEachBlock(a.width, mix, Read(a.row(y)), Read(b.row(y)), Read(alpha.row(kSubsampling * y)),
                 Write(output.row(y)));
  }
}

constexpr auto Bokeh_CompositeLumaRows = CompositeRows<1>;
constexpr auto Bokeh_CompositeChromaRows = CompositeRows<2>;

enum class Copy { kAtLeast, kAtMost };

// Mask row y / 2 decides for rows y and y + 1, so a stripe has to begin on an even row. An odd
// last row or column is left as it was.
template <Copy kWhere>
void CopyMaskedRows(InPlane source, InPlane mask, uint8_t threshold, OutPlane destination, Stripe stripe) {
  const uint8x16_t limit = vdupq_n_u8(threshold);
  const auto copy = [=](const uint8_t* from_mask, const uint8_t* upper_in, const uint8_t* lower_in,
                        uint8_t* upper, uint8_t* lower) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t values = vld1q_u8(from_mask);
    const uint8x16_t chosen = kWhere == Copy::kAtLeast ? vcgeq_u8(values, limit) : vcgeq_u8(limit, values);
    // Skips the loads and stores of a block in which no pixel is chosen.
    if (vmaxvq_u8(chosen) == 0) return;
    const auto select = [](uint8x16_t where, const uint8_t* in, uint8_t* out) ZELTORA_INLINE_LAMBDA {
      vst1q_u8(out, vbslq_u8(where, vld1q_u8(in), vld1q_u8(out)));
    };
    // Doubles each mask byte, so that 16 of them cover 32 pixels in both rows.
    const uint8x16_t left = vzip1q_u8(chosen, chosen), right = vzip2q_u8(chosen, chosen);
    select(left, upper_in, upper);
    select(right, upper_in + kBlock, upper + kBlock);
    select(left, lower_in, lower);
    select(right, lower_in + kBlock, lower + kBlock);
  };
  for (int y = stripe.first; y + 1 < stripe.end; y += 2) {
    ForEachBlock(source.width / 2, copy, Read(mask.row(y / 2)), Read<2>(source.row(y)),
                 Read<2>(source.row(y + 1)), Update<2>(destination.row(y)),
                 Update<2>(destination.row(y + 1)));
  }
}

constexpr auto Bokeh_CopyMaskedLumaRows = CopyMaskedRows<Copy::kAtLeast>;
constexpr auto Bokeh_CopyMaskedLumaBelowRows = CopyMaskedRows<Copy::kAtMost>;

}  // namespace

void Bokeh_TemporalBlend(const Stripes& stripes, OutPlane current, InPlane previous, float factor) {
  // The clamp keeps both shares within a byte. A share of 150 would make the other one -22, which
  // wraps to 234.
  const int share = std::clamp(SaturateCast<int>(factor * kFullShare), 0, kFullShare);
  ForEachStripe(stripes, kCappedSplit, current.height,
                [&](Stripe stripe) { Bokeh_TemporalBlendRows(current, previous, share, stripe); });
}

void Bokeh_CompositeLuma(const Stripes& stripes, InPlane a, InPlane b, OutPlane output, InPlane alpha) {
  ForEachStripe(stripes, kCappedSplit, output.height,
                [&](Stripe stripe) { Bokeh_CompositeLumaRows(a, b, output, alpha, stripe); });
}

void Bokeh_CompositeChroma(const Stripes& stripes, InPlane a, InPlane b, OutPlane output, InPlane alpha) {
  ForEachStripe(stripes, kCappedSplit, output.height,
                [&](Stripe stripe) { Bokeh_CompositeChromaRows(a, b, output, alpha, stripe); });
}

void Bokeh_CopyMaskedLuma(const Stripes& stripes, InPlane source, InPlane mask, uint8_t threshold,
                          OutPlane destination) {
  ForEachStripe(stripes, kPairedSplit, source.height, [&](Stripe stripe) {
    Bokeh_CopyMaskedLumaRows(source, mask, threshold, destination, stripe);
  });
}

void Bokeh_CopyMaskedLumaBelow(const Stripes& stripes, InPlane source, InPlane mask, uint8_t threshold,
                               OutPlane destination) {
  // At a threshold of 0, mask values of 0 and 1 are both copied.
  const uint8_t limit = std::max<uint8_t>(threshold, 1);
  ForEachStripe(stripes, kPairedSplit, source.height, [&](Stripe stripe) {
    Bokeh_CopyMaskedLumaBelowRows(source, mask, limit, destination, stripe);
  });
}

}  // namespace zeltora::bokeh
