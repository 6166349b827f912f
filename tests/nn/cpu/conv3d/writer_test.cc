#include <gtest/gtest.h>

#include <numeric>

#include "conv3d_case.h"
#include "netwriter/cpu/conv3d_weights.h"

namespace zeltora::nn {
namespace {

constexpr uint8_t kFiller = 255;
using Bytes = std::vector<uint8_t>;

// Each weight is its index in the plain array.
Bytes PackedIndexes(const Dims& dims, LayoutCode layout, int groups) {
  test::Dense<uint8_t> plain(dims);
  std::iota(plain.values.begin(), plain.values.end(), 0);
  return writer::PackForConv3d(plain.AsConstant({1, kFiller}), layout, groups).values<uint8_t>();
}

TEST(Conv3dWriter, PacksBlocksForEachGroup) {
  // Two groups of 2 outputs and 1 input, kernels of 2 taps.
  EXPECT_EQ(PackedIndexes({4, 1, 1, 2, 1}, kBlocks, 2),
            (Bytes{0, 2, kFiller, kFiller, 1, 3, kFiller, kFiller, 4, 6, kFiller, kFiller, 5, 7, kFiller,
                   kFiller}));
  // Depthwise: one block holds 4 channels.
  EXPECT_EQ(PackedIndexes({5, 1, 1, 2, 1}, kBlocks, 5),
            (Bytes{0, 2, 4, 6, 1, 3, 5, 7, 8, kFiller, kFiller, kFiller, 9, kFiller, kFiller, kFiller}));
}

TEST(Conv3dWriter, SpreadsGroupsOverEveryInputForTheMatrix) {
  // Two groups of one output and one input, one tap each.
  EXPECT_EQ(PackedIndexes({2, 1, 1, 1, 1}, kMatrix, 2),
            (Bytes{0, kFiller, kFiller, kFiller, kFiller, 1, kFiller, kFiller}));
  EXPECT_EQ(PackedIndexes({2, 2, 1, 1, 1}, kPlain, 1), (Bytes{0, 1, 2, 3}));
}

TEST(Conv3dWriter, TransformsBytesLessTheirZeroPointAlongThreeAxes) {
  // Only the last tap of output 1 and input 0 differs from the zero point, by 3.
  test::Dense<uint8_t> plain({2, 1, 3, 3, 3}, 7);
  plain.at(1, 0, 2, 2, 2) = 10;
  const std::vector<int16_t> packed =
      writer::PackForConv3d(plain.AsConstant({1, 7}), kWinograd, 1).values<int16_t>();
  ASSERT_EQ(packed.size(), 64u * 4);
  // Along each axis the last tap reaches positions 1, 2 and 3 with the doubled weights 1, 1 and 2.
  constexpr int kGain[4] = {0, 1, 1, 2};
  for (int p = 0; p < 64; ++p)
    EXPECT_EQ(packed[p * 4 + 1], 3 * kGain[p / 16] * kGain[p / 4 % 4] * kGain[p % 4]) << p;
}

TEST(Conv3dWriter, RefusesWinogradForAnotherWindow) {
  Conv3dCase<float> conv({1, 2, 5, 5, 5}, 2, {3, 2});
  EXPECT_THROW(conv.Load(kWinograd), writer::WriteError);
}

}  // namespace
}  // namespace zeltora::nn
