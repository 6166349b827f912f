/*
 * Checks the order in which the writer packs weights for the cached convolution kernels and the
 * layout it picks for a convolution. Weights equal to their own index make the packed order
 * readable, and a filler of 255 marks padding. Later tests compare hand-computed Winograd values,
 * then build convolutions through ConvCase to see the chosen layout or the refusal.
 */
#include <numeric>

#include "conv_case.h"
#include "netwriter/cpu/cached_conv.h"

namespace zeltora::nn {
namespace {

constexpr uint8_t kFiller = 255;

// Each weight is its index in the plain array.
std::vector<uint8_t> PackedIndexes(const Dims& dims, const Kind& kind) {
  test::Dense<uint8_t> plain(dims);
  // The largest plain array here holds 135 weights, so the indexes end at 134, fit a byte and stay
  // apart from the filler.
  std::iota(plain.values.begin(), plain.values.end(), 0);
  return writer::PackForCachedConv(plain.AsConstant({1, kFiller}), kind.layout).values<uint8_t>();
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, int first, int count) {
  return {bytes.begin() + first, bytes.begin() + first + count};
}

TEST(CachedConvWriter, PacksBlocksAndLeftOverChannels) {
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(PackedIndexes({6, 5, 1, 1}, kPointwise),
            (Bytes{0, 5,  10, 15,      1,       6,       11,      16, 2,  7,  12, 17, 3,  8,  13, 18, 4,
                   9, 14, 19, kFiller, kFiller, kFiller, kFiller, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
  EXPECT_EQ(PackedIndexes({3, 2, 1, 1}, kPointwise), (Bytes{0, 1, 2, 3, 4, 5}));

  const Bytes five = PackedIndexes({5, 3, 3, 3}, kDirect);
  ASSERT_EQ(five.size(), 135u);
  EXPECT_EQ(Cut(five, 36, 8), (Bytes{9, 36, 63, 90, 10, 37, 64, 91}));
  EXPECT_EQ(Cut(five, 116, 3), (Bytes{116, 117, 118}));

  const Bytes seven = PackedIndexes({7, 2, 3, 3}, kDirect);
  ASSERT_EQ(seven.size(), 144u);
  // Three outputs left over fill a block of four: 4 * 18 + 9 = 81 starts channel 1 of output 4,
  // and the missing eighth output leaves a filler.
  EXPECT_EQ(Cut(seven, 108, 4), (Bytes{81, 99, 117, kFiller}));
  EXPECT_EQ(PackedIndexes({6, 2, 3, 3}, kStrided).size(), 108u);
}

TEST(CachedConvWriter, TransformsBytesLessTheirZeroPoint) {
  // Only the top right tap of output 4 and input 1 differs from the zero point.
  test::Dense<uint8_t> plain({5, 2, 3, 3}, 7);
  plain.at(4, 1, 0, 2) = 10;
  // Row tap 0 gives (2, 1, 1, 0) and column tap 2 gives (0, 1, 1, 2); their products times 10 - 7
  // = 3 fill the table.
  constexpr int kTransformed[16] = {0, 6, 6, 12, 0, 3, 3, 6, 0, 3, 3, 6, 0, 0, 0, 0};
  std::vector<int16_t> expected(16 * 8 * 4);
  for (int position = 0; position < 16; ++position) expected[position * 32 + 16 + 4] = kTransformed[position];
  EXPECT_EQ(writer::PackForCachedConv(plain.AsConstant({1, 7}), kWinograd.layout).values<int16_t>(),
            expected);
}

template <class T>
LayoutCode ChosenLayout(const Kind& kind, const Dims& input, int outputs) {
  ConvCase<T> conv(kind, input, outputs);
  return conv.Load(true).node(conv.out).constant().layout;
}

TEST(CachedConvWriter, ChoosesWinogradWhereItPaysAndCannotOverflow) {
  EXPECT_EQ(ChosenLayout<float>(kDirect, {1, 16, 8, 8}, 16), kWinograd.layout);
  EXPECT_EQ(ChosenLayout<float>(kDirect, {1, 3, 8, 8}, 16), kDirect.layout);
  EXPECT_EQ(ChosenLayout<float>(kDirect, {1, 16, 3, 8}, 16), kDirect.layout);
  // Transformed inputs reach 4 * 255 = 1020 and transformed weights 9 * 255 = 2295, so 917
  // products add up to at most 2146605300, which fits int32, while 918 could reach 2148946200.
  EXPECT_EQ(ChosenLayout<uint8_t>(kDirect, {1, 917, 8, 8}, 16), kWinograd.layout);
  EXPECT_EQ(ChosenLayout<uint8_t>(kDirect, {1, 918, 8, 8}, 16), kDirect.layout);
  EXPECT_EQ(ChosenLayout<float>(kStrided, {1, 16, 16, 16}, 16), kStrided.layout);
  EXPECT_EQ(ChosenLayout<float>(kPointwise, {1, 16, 8, 8}, 16), kPointwise.layout);
  EXPECT_EQ(ChosenLayout<float>(kDirect, {1, 1, 8, 8}, 1), kDepthwise.layout) << "one channel is depthwise";
}

TEST(CachedConvWriter, RefusesAWishThatNoKernelServes) {
  ConvCase<uint8_t> conv(kDirect, {1, 2, 5, 5}, 2);
  conv.output_align = Dims{.w = 1};
  EXPECT_THROW(conv.Load(), writer::WriteError);
}

}  // namespace
}  // namespace zeltora::nn
