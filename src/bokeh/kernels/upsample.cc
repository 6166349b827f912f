/*
 * Doubles planes in two ways. The bilinear one fills the gaps along each source row, then mixes
 * two rows of gaps, and carries the lower row's gaps on to the next step in the stripe's scratch
 * memory. The one for pairs copies and averages samples in a single kernel without scratch, and
 * leaves it to a sink to store the blocks interleaved or as two planes. Odd edges are filled once
 * the stripes have finished, because they copy finished pixels.
 */
#include "bokeh/kernels/upsample.h"

#include <utility>

#include "bokeh/kernels/blocks.h"

namespace zeltora::bokeh {
namespace {

// Fills the columns and the row that an odd size leaves beyond the `doubled_bytes` of each doubled row.
void RepeatOddEdges(OutPlane plane, int doubled_bytes, int channels) {
  // The columns go first, so that the row copied afterwards brings its corner along. Stepping back
  // by `channels` stays within the same channel.
  for (int x = doubled_bytes; x < plane.width; ++x) {
    for (int y = 0; y < RoundDown(plane.height, 2); ++y) plane.at(x, y) = plane.at(x - channels, y);
  }
  if (plane.height % 2 != 0) CopyPlane(plane.Rows(plane.height - 2, 1), plane.Rows(plane.height - 1, 1));
}

// The two values that fall into each of 16 gaps between neighbouring samples of a row, times 4.
struct Gaps {
  Words left;
  Words right;
};

ZELTORA_ALWAYS_INLINE Gaps FillGaps(const uint8_t* row) {
  const uint8x16_t left = vld1q_u8(row);
  const uint8x16_t right = vld1q_u8(row + 1);
  const uint8x16_t two = vdupq_n_u8(2);
  const Words sum = WideSum(left, right);
  // 3 * left + right and left + 3 * right, at most 1020. Samples 0 and 16 give 16 and 48.
  return {AddProduct(sum, left, two), AddProduct(sum, right, two)};
}

ZELTORA_ALWAYS_INLINE void StoreGaps(uint16_t* to, const Gaps& gaps) {
  StoreWords(to, gaps.left);
  StoreWords(to + kBlock, gaps.right);
}

ZELTORA_ALWAYS_INLINE uint8x16_t MixThreeToOne(Words near, Words far) {
  // The mixes along x and y each bring a factor of 4, hence the shift by 4. The sum is at most 4 *
  // 1020 = 4080, and rounding happens just once, here.
  return RoundToBytes<4>({vmlaq_n_u16(far.low, near.low, 3), vmlaq_n_u16(far.high, near.high, 3)});
}

// Writes the two rows that lie between two source rows. `kept` holds the gaps of `above`, and is left with
// those of `below`.
void DoubleBetweenRows(const uint8_t* above, const uint8_t* below, int width, uint16_t* kept, uint8_t* upper,
                       uint8_t* lower) {
  const auto mix = [](const uint8_t* row, uint16_t* gaps, uint8_t* first,
                      uint8_t* second) ZELTORA_INLINE_LAMBDA {
    // Must be loaded before the store below replaces them. With samples 0, 16 above and 16, 32
    // below, `a` is 16, 48 and `b` is 80, 112; the upper row gets 8, 16 and the lower one 16, 24.
    const Gaps a = {LoadWords(gaps), LoadWords(gaps + kBlock)};
    const Gaps b = FillGaps(row);
    StoreGaps(gaps, b);
    const uint8x16x2_t near_a = {{MixThreeToOne(a.left, b.left), MixThreeToOne(a.right, b.right)}};
    const uint8x16x2_t near_b = {{MixThreeToOne(b.left, a.left), MixThreeToOne(b.right, a.right)}};
    vst2q_u8(first, near_a);
    vst2q_u8(second, near_b);
  };
  ForEachBlock(width - 1, mix, Read<1, 1>(below), Roomy<2>(kept), Write<2>(upper + 1), Write<2>(lower + 1));

  const auto mix_edge = [&](int from, int to) {
    upper[to] = static_cast<uint8_t>((3 * above[from] + below[from] + 2) >> 2);
    lower[to] = static_cast<uint8_t>((above[from] + 3 * below[from] + 2) >> 2);
  };
  // The outermost columns have no gap on their outer side, so they mix along y alone: 10 above 20
  // gives 13 and 18.
  mix_edge(0, 0);
  mix_edge(width - 1, 2 * width - 1);
}

// Source rows y and y + 1 give rows 2y + 1 and 2y + 2. The outermost rows come from a row and itself.
void Bokeh_UpsamplePlane2xRows(InPlane source, OutPlane destination, Stripe stripe) {
  auto* kept = reinterpret_cast<uint16_t*>(stripe.scratch);
  const auto keep = [](const uint8_t* row, uint16_t* gaps)
                        ZELTORA_INLINE_LAMBDA { StoreGaps(gaps, FillGaps(row)); };
  // DoubleBetweenRows expects the gaps of its upper row in `kept`. Row `first` also suits a start
  // at -1, which is clamped to row 0.
  ForEachBlock(source.width - 1, keep, Read<1, 1>(source.row(stripe.first)), Roomy<2>(kept));

  const int last_row = 2 * source.height - 1;
  // A stripe of rows 0 .. 3 with another after it writes output rows 0 .. 8, and the next begins
  // at 9, so they do not overlap. At -1 and at the last source row, both outputs are the same row,
  // written twice with equal values.
  for (int y = stripe.first == 0 ? -1 : stripe.first; y < stripe.end; ++y) {
    DoubleBetweenRows(ClampedRow(source, y), ClampedRow(source, y + 1), source.width, kept,
                      destination.row(std::max(2 * y + 1, 0)),
                      destination.row(std::min(2 * y + 2, last_row)));
  }
}

// Eight pairs of even columns and the eight that go between them.
struct DoubledPairs {
  uint8x16_t even;
  uint8x16_t odd;
};

// A sink runs `kernel` over `bytes` source bytes from byte x on, and stores its blocks in rows y and y + 1.
struct InterleavedSink {
  OutPlane pairs;

  template <class Kernel, class... Sources>
  ZELTORA_ALWAYS_INLINE void Run(int x, int y, int bytes, Kernel kernel, Sources... sources) const {
    const auto store = [](uint8_t* to, DoubledPairs block) ZELTORA_INLINE_LAMBDA {
      // Zipping 16-bit lanes keeps the two channels of a pair together.
      const uint16x8_t even = vreinterpretq_u16_u8(block.even);
      const uint16x8_t odd = vreinterpretq_u16_u8(block.odd);
      vst1q_u8(to, vreinterpretq_u8_u16(vzip1q_u16(even, odd)));
      vst1q_u8(to + kBlock, vreinterpretq_u8_u16(vzip2q_u16(even, odd)));
    };
    const auto write = [&](uint8_t* upper, uint8_t* lower, auto... in) ZELTORA_INLINE_LAMBDA {
      const auto [upper_block, lower_block] = kernel(in...);
      store(upper, upper_block);
      store(lower, lower_block);
    };
    ForEachBlock(bytes, write, Write<2>(&pairs.at(2 * x, y)), Write<2>(&pairs.at(2 * x, y + 1)), sources...);
  }
};

struct PlanarSink {
  OutPlane first;
  OutPlane second;

  template <class Kernel, class... Sources>
  ZELTORA_ALWAYS_INLINE void Run(int x, int y, int bytes, Kernel kernel, Sources... sources) const {
    const auto store = [](uint8_t* to_first, uint8_t* to_second, DoubledPairs block) ZELTORA_INLINE_LAMBDA {
      // From a0 b0 a1 b1 and c0 d0 c1 d1 this makes a0 c0 a1 c1, and the next line b0 d0 b1 d1.
      // One step both splits the channels and puts the odd columns between the even ones.
      vst1q_u8(to_first, vtrn1q_u8(block.even, block.odd));
      vst1q_u8(to_second, vtrn2q_u8(block.even, block.odd));
    };
    const auto write = [&](uint8_t* first_upper, uint8_t* second_upper, uint8_t* first_lower,
                           uint8_t* second_lower, auto... in) ZELTORA_INLINE_LAMBDA {
      const auto [upper_block, lower_block] = kernel(in...);
      store(first_upper, second_upper, upper_block);
      store(first_lower, second_lower, lower_block);
    };
    ForEachBlock(bytes, write, Write(&first.at(x, y)), Write(&second.at(x, y)), Write(&first.at(x, y + 1)),
                 Write(&second.at(x, y + 1)), sources...);
  }
};

template <class Sink>
void DoublePairRows(InPlane source, Sink sink, Stripe stripe) {
  const auto kernel = [](const uint8_t* above, const uint8_t* above_next, const uint8_t* below,
                         const uint8_t* below_next) ZELTORA_INLINE_LAMBDA {
    const uint8x16_t a = vld1q_u8(above), b = vld1q_u8(above_next);
    const uint8x16_t c = vld1q_u8(below), d = vld1q_u8(below_next);
    // The last mean is taken from all four samples, since a mean of rounded means can come out
    // higher: 0, 1, 0, 0 gives 0 and not 1.
    return std::pair{DoubledPairs{a, vrhaddq_u8(a, b)},
                     DoubledPairs{vrhaddq_u8(a, c), RoundToBytes<2>(WideSum(a, b) + WideSum(c, d))}};
  };
  for (int y = stripe.first; y < stripe.end; ++y) {
    const uint8_t* above = source.row(y);
    const uint8_t* below = ClampedRow(source, y + 1);
    const auto run = [&](int x, int bytes, int to_next) {
      sink.Run(x, 2 * y, bytes, kernel, Read(above + x), Read(above + x + to_next), Read(below + x),
               Read(below + x + to_next));
    };
    // The main run stops before this pair, whose right-hand neighbour would lie outside the row.
    const int last_pair = source.width - 2;
    run(0, last_pair, 2);
    run(last_pair, 2, 0);  // it is its own right-hand neighbour
  }
}

constexpr auto Bokeh_UpsamplePairs2xRows = DoublePairRows<InterleavedSink>;
constexpr auto Bokeh_UpsamplePairsToPlanes2xRows = DoublePairRows<PlanarSink>;

}  // namespace

void Bokeh_UpsamplePlane2x(const Stripes& stripes, InPlane source, OutPlane destination) {
  ForEachStripe(stripes, kCappedEvenSplit, source.height,
                [&](Stripe stripe) { Bokeh_UpsamplePlane2xRows(source, destination, stripe); });
  RepeatOddEdges(destination, 2 * source.width, 1);
}

void Bokeh_UpsamplePairs2x(const Stripes& stripes, InPlane source, OutPlane destination) {
  ForEachStripe(stripes, kFixedEvenSplit, source.height,
                [&](Stripe stripe) { Bokeh_UpsamplePairs2xRows(source, {destination}, stripe); });
  RepeatOddEdges(destination, 2 * source.width, 2);
}

void Bokeh_UpsamplePairsToPlanes2x(const Stripes& stripes, InPlane source, OutPlane first, OutPlane second) {
  // Each source row writes two output rows of its own and needs no scratch memory, so there may be
  // more than kMaxStripes stripes.
  ForEachStripe(stripes, kPairedSplit, source.height, [&](Stripe stripe) {
    Bokeh_UpsamplePairsToPlanes2xRows(source, {first, second}, stripe);
  });
  RepeatOddEdges(first, source.width, 1);
  RepeatOddEdges(second, source.width, 1);
}

}  // namespace zeltora::bokeh
