/*
 * Computes box means from running totals, so that the work for a pixel is the same for every
 * radius. Each stripe keeps one row of totals in its scratch memory. For each output row,
 * SlideWindow adds the row that enters the window and takes away the one that leaves, ExtendTotals
 * continues the totals past both edges, and WriteMeans subtracts totals a window apart and scales
 * the result. The order matters, since WriteMeans reads the extended entries.
 */
#include "bokeh/kernels/box_mean.h"

#include "bokeh/kernels/blocks.h"

namespace zeltora::bokeh {
namespace {

// Adds the lanes shifted up by one, then by two, then by four, after which lane i holds the sum of
// lanes 0 to i. Eight ones become 1, 2, 3, ... 8.
ZELTORA_ALWAYS_INLINE uint16x8_t PrefixSums(uint16x8_t lanes) {
  const uint16x8_t zero = vdupq_n_u16(0);
  lanes = vaddq_u16(lanes, vextq_u16(zero, lanes, 7));
  lanes = vaddq_u16(lanes, vextq_u16(zero, lanes, 6));
  return vaddq_u16(lanes, vextq_u16(zero, lanes, 4));
}

// totals[x] is the sum of the window's rows over columns 0 .. x. It wraps around at 16 bits, but the
// difference of two totals a window apart is exact.
void SlideWindow(const uint8_t* entering, const uint8_t* leaving, int width, uint16_t* totals) {
  uint16x8_t carry = vdupq_n_u16(0);
  const auto slide = [&](const uint8_t* in, const uint8_t* out, uint16_t* total) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t plus = vld1q_u8(in);
    const uint8x16_t minus = vld1q_u8(out);
    const uint16x8_t low = PrefixSums(vsubl_u8(vget_low_u8(plus), vget_low_u8(minus)));
    const uint16x8_t high = vaddq_u16(PrefixSums(vsubl_high_u8(plus, minus)), vdupq_laneq_u16(low, 7));
    const Words change = Words{low, high} + Words{carry, carry};
    // The last lane holds the change of the whole row so far, which all columns further right must
    // include.
    carry = vdupq_laneq_u16(change.high, 7);
    StoreWords(total, LoadWords(total) + change);
  };
  ForEachBlock(width, slide, Read(entering), Read(leaving), Roomy(totals));
}

// Continues the totals as if the first and last columns repeated. totals[-1] is 0.
void ExtendTotals(uint16_t* totals, int width, int radius) {
  // For a first column of 10 and a radius of 2, totals[-3] becomes -20, so the window at x = 0
  // counts that column three times. A width of 1 works too, because totals[-1] is 0.
  const uint16_t first_column = totals[0];
  const auto last_column = static_cast<uint16_t>(totals[width - 1] - totals[width - 2]);
  for (int i = 1; i <= radius; ++i) {
    totals[-1 - i] = static_cast<uint16_t>(-i * first_column);
    totals[width - 1 + i] = static_cast<uint16_t>(totals[width - 1] + i * last_column);
  }
}

// A mean is (sum * reciprocal + 2^21) >> 22. The reciprocal is cut at bit 15 to stay in 16-bit lanes.
void WriteMeans(const uint16_t* totals, int width, int radius, uint8_t* row) {
  const int side = 2 * radius + 1;
  // For a radius of 1 this is 466033, split into 14 and 7281. A sum of 900 gives 900 * 14 + 199 =
  // 12799, and (12799 + 64) >> 7 = 100.
  const int reciprocal = (1 << 22) / (side * side);
  const uint16x8_t whole = vdupq_n_u16(static_cast<uint16_t>(reciprocal >> 15));
  const int16x8_t fraction = vdupq_n_s16(static_cast<int16_t>(reciprocal & 0x7FFF));
  const auto mean = [=](const uint16_t* right, const uint16_t* left, uint8_t* out) ZELTORA_INLINE_LAMBDA {
    const Words sum = LoadWords(right) - LoadWords(left);
    const Words part = TimesFraction(sum, fraction);
    vst1q_u8(out,
             RoundToBytes<7>({vmlaq_u16(part.low, sum.low, whole), vmlaq_u16(part.high, sum.high, whole)}));
  };
  ForEachBlock(width, mean, Roomy(totals + radius), Roomy(totals - radius - 1), Write(row));
}

void Bokeh_BoxMeanRows(InPlane source, OutPlane destination, int radius, Stripe stripe) {
  const int width = source.width;
  const size_t length = RoomyLength(width);
  const uint8_t* zeros = stripe.scratch;
  // The block in front of the totals holds the entries at negative indices that the left edge
  // needs.
  uint16_t* totals = reinterpret_cast<uint16_t*>(stripe.scratch + length) + kBlock;
  std::memset(stripe.scratch, 0, length + (kBlock + length) * sizeof(uint16_t));

  const int top = stripe.first - radius;
  // Sums all but the last row of the first window. For a stripe from row 8 and a radius of 2 these
  // are rows 6 to 9; row 10 then enters with nothing leaving, and at y = 9 row 11 replaces row 6.
  for (int y = top; y < stripe.first + radius; ++y) SlideWindow(ClampedRow(source, y), zeros, width, totals);
  for (int y = stripe.first; y < stripe.end; ++y) {
    const uint8_t* leaving = y == stripe.first ? zeros : ClampedRow(source, y - radius - 1);
    SlideWindow(ClampedRow(source, y + radius), leaving, width, totals);
    ExtendTotals(totals, width, radius);
    WriteMeans(totals, width, radius, destination.row(y));
  }
}

}  // namespace

void Bokeh_BoxMean(const Stripes& stripes, InPlane source, OutPlane destination, int radius) {
  // Each stripe sums 2 * radius rows before its first output, so very thin stripes would spend
  // most of their time on that.
  ForEachStripe(stripes, {.min_rows = radius}, source.height,
                [&](Stripe stripe) { Bokeh_BoxMeanRows(source, destination, radius, stripe); });
}

}  // namespace zeltora::bokeh
