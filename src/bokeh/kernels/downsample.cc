/*
 * Shrinks byte planes to half their width and height: one plane, a plane of interleaved pairs, or
 * two planes merged into pairs. The averaging functions split the destination's rows into stripes,
 * and each row y is built from source rows 2y and 2y + 1 by way of HalveBlock. The sampling
 * function loops over the rows itself and reads row 2y alone. Widths count bytes, so a row of
 * pairs holds width / 2 of them.
 */
#include "bokeh/kernels/downsample.h"

#include "bokeh/kernels/blocks.h"

namespace zeltora::bokeh {
namespace {

// 16 bytes, ordered so that the two samples of each sum lie side by side.
template <int kChannels>
ZELTORA_ALWAYS_INLINE uint8x16_t LoadNeighbours(const uint8_t* from) {
  // Turns a0 b0 a1 b1 into a0 a1 b0 b1, so that adding adjacent bytes never mixes the channels and
  // the sums come out interleaved again.
  static constexpr uint8_t kByChannel[] = {0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15};
  const uint8x16_t bytes = vld1q_u8(from);
  return kChannels == 1 ? bytes : vqtbl1q_u8(bytes, vld1q_u8(kByChannel));
}

template <int kChannels>
ZELTORA_ALWAYS_INLINE uint8x16_t HalveBlock(const uint8_t* upper, const uint8_t* lower) {
  // Eight sums of four samples each. They need 16 bits, as they reach 4 * 255 = 1020. Samples 1,
  // 2, 2 and 2 add up to 7, whose rounded quarter is 2.
  const auto sums = [&](int x) ZELTORA_INLINE_LAMBDA {
    return vpadalq_u8(vpaddlq_u8(LoadNeighbours<kChannels>(upper + x)), LoadNeighbours<kChannels>(lower + x));
  };
  return RoundToBytes<2>({sums(0), sums(kBlock)});
}

template <int kChannels>
void HalveRows(InPlane source, OutPlane destination, Stripe stripe) {
  const auto halve = [](const uint8_t* upper, const uint8_t* lower, uint8_t* out)
                         ZELTORA_INLINE_LAMBDA { vst1q_u8(out, HalveBlock<kChannels>(upper, lower)); };
  for (int y = stripe.first; y < stripe.end; ++y) {
    // Two source bytes go into each byte written, so the source must be at least twice as wide and
    // high. An odd row or column left over at the end is ignored.
    ForEachBlock(destination.width, halve, Read<2>(source.row(2 * y)), Read<2>(source.row(2 * y + 1)),
                 Write(destination.row(y)));
  }
}

constexpr auto Bokeh_DownsamplePlane2xRows = HalveRows<1>;
constexpr auto Bokeh_DownsamplePairs2xRows = HalveRows<2>;

void Bokeh_DownsamplePlanesToPairs2xRows(InPlane first, InPlane second, OutPlane pairs, Stripe stripe) {
  const auto halve = [](const uint8_t* first_upper, const uint8_t* first_lower, const uint8_t* second_upper,
                        const uint8_t* second_lower, uint8_t* out) ZELTORA_INLINE_LAMBDA {
    // Each plane is halved as a single channel, and the store interleaves the two results into 32
    // bytes. Hence the loop below counts pairs, not bytes.
    const uint8x16x2_t channels = {
        {HalveBlock<1>(first_upper, first_lower), HalveBlock<1>(second_upper, second_lower)}};
    vst2q_u8(out, channels);
  };
  for (int y = stripe.first; y < stripe.end; ++y) {
    ForEachBlock(pairs.width / 2, halve, Read<2>(first.row(2 * y)), Read<2>(first.row(2 * y + 1)),
                 Read<2>(second.row(2 * y)), Read<2>(second.row(2 * y + 1)), Write<2>(pairs.row(y)));
  }
}

}  // namespace

void Bokeh_DownsamplePlane2x(const Stripes& stripes, InPlane source, OutPlane destination) {
  ForEachStripe(stripes, kCappedSplit, destination.height,
                [&](Stripe stripe) { Bokeh_DownsamplePlane2xRows(source, destination, stripe); });
}

void Bokeh_DownsamplePairs2x(const Stripes& stripes, InPlane source, OutPlane destination) {
  ForEachStripe(stripes, kCappedSplit, destination.height,
                [&](Stripe stripe) { Bokeh_DownsamplePairs2xRows(source, destination, stripe); });
}

void Bokeh_DownsamplePlanesToPairs2x(const Stripes& stripes, InPlane first, InPlane second, OutPlane pairs) {
  ForEachStripe(stripes, kFixedSplit, pairs.height,
                [&](Stripe stripe) { Bokeh_DownsamplePlanesToPairs2xRows(first, second, pairs, stripe); });
}

void Bokeh_SamplePlanesToPairs2x(InPlane first, InPlane second, OutPlane pairs) {
  // Takes the even bytes of both inputs in turn: 10 11 12 13 and 20 21 22 23 give 10 20 12 22.
  // Input and output therefore advance at the same pace.
  const auto sample = [](const uint8_t* a, const uint8_t* b, uint8_t* out)
                          ZELTORA_INLINE_LAMBDA { vst1q_u8(out, vtrn1q_u8(vld1q_u8(a), vld1q_u8(b))); };
  for (int y = 0; y < pairs.height; ++y) {
    ForEachBlock(pairs.width, sample, Read(first.row(2 * y)), Read(second.row(2 * y)), Write(pairs.row(y)));
  }
}

}  // namespace zeltora::bokeh
