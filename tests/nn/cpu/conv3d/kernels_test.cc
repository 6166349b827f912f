// Worked examples of the routines that the layer tests see only as a whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "nn/cpu/conv3d/kernels.h"

namespace zeltora::nn::conv3d {
namespace {

// Calls single routines of the convolution on small inputs whose results can be checked by hand:
// the inverse transform, the packing of a tile, the bordering of a row and the kernel lookup.
// Buffers that a routine writes are often filled with a marker first, so that a skipped or a stray
// write shows.
TEST(Conv3dKernels, TransformsAllOnesIntoTheirTapCounts) {
  std::array<int32x4_t, 64> products;
  products.fill(vdupq_n_s32(1));
  std::array<int32x4_t, 8> results;
  mf_Kivo_Conv3D_TransformRows_U8(products.data(), results.data());
  // Each output adds three ones along an axis where it is first, and takes (1 - 1 - 1) where it is second.
  const int expected[8] = {27, -9, -9, 3, -9, 3, 3, -1};
  // Each set bit of i picks the second output along one axis, a factor of -1 instead of 3. For i =
  // 3 two bits are set, giving 3 * -1 * -1 = 3.
  for (int i = 0; i < 8; ++i) {
    int32_t lanes[4];
    vst1q_s32(lanes, results[i]);
    EXPECT_THAT(lanes, testing::Each(expected[i])) << i;
  }
}

TEST(Conv3dKernels, PacksATileLessTheZeroPoint) {
  std::vector<uint8_t> source(3 * 40);
  std::iota(source.begin(), source.end(), 0);
  std::array<int16_t, 256> tile;
  tile.fill(-1);
  // Takes 2 slices of 3 rows of 5 columns, with slices 40 and rows 10 bytes apart, from a start
  // one byte into the source. The last value, at d 1, r 2, x 4, is 1 + 40 + 20 + 4 - 7 = 58.
  // Everything outside must become 0, not stay at -1.
  mf_Kivo_Conv3D_PackTile_U8(source.data() + 1, 2, 3, 5, 40, 10, tile.data(), 7);
  for (int d = 0; d < 4; ++d) {
    for (int r = 0; r < 4; ++r) {
      for (int x = 0; x < 16; ++x) {
        const bool inside = d < 2 && r < 3 && x < 5;
        EXPECT_EQ(tile[d * 64 + r * 16 + x], inside ? 1 + d * 40 + r * 10 + x - 7 : 0) << d << r << x;
      }
    }
  }
  tile.fill(-1);
  // A width of 0 still clears the whole tile.
  mf_Kivo_Conv3D_PackTile_U8(source.data(), 1, 1, 0, 40, 10, tile.data(), 7);
  EXPECT_EQ(std::count(tile.begin(), tile.end(), 0), 256);
}

// A row of 1, 2, 3 bordered by 2 on each side, in one slice of one row.
std::vector<float> BorderedRow(Conv3dBorderMode mode) {
  // The -100 lies in the row's pitch of 4 but past its width of 3, so it must not turn up in a
  // border.
  const float row[4] = {1, 2, 3, -100};
  std::vector<float> to(8, -7);
  std::array<AxisWindow, 3> pads{};
  pads[kColumns].before = pads[kColumns].after = 2;
  const Volume<const float> result =
      mf_Kivo_Conv3D_PackInput_FL({{row, 1, 1, 1, 3, 4}, mode, pads, 9, to.data()});
  EXPECT_EQ(result.data, to.data());
  EXPECT_EQ((std::array<int, 3>{result.width, result.height, result.depth}), (std::array<int, 3>{7, 1, 1}));
  EXPECT_EQ(result.pitch, 8);
  return to;
}

TEST(Conv3dKernels, BordersARowInEachMode) {
  using enum Conv3dBorderMode;
  EXPECT_EQ(BorderedRow(kConstant), (std::vector<float>{9, 9, 1, 2, 3, 9, 9, -7}));
  EXPECT_EQ(BorderedRow(kReplicate), (std::vector<float>{1, 1, 1, 2, 3, 3, 3, -7}));
  // Reflection skips the edge value, so 3, 2 stand before the 1; symmetry repeats it and gives 2,
  // 1.
  EXPECT_EQ(BorderedRow(kReflect), (std::vector<float>{3, 2, 1, 2, 3, 2, 1, -7}));
  EXPECT_EQ(BorderedRow(kSymmetric), (std::vector<float>{2, 1, 1, 2, 3, 3, 2, -7}));
}

TEST(Conv3dKernels, FindsOnlyExactWindows) {
  std::array<AxisWindow, 3> window;
  window.fill({3, 2, 1});
  EXPECT_EQ(FindKernel(kFloatBlockKernels, window, false), mf_Kivo_Conv3D_3x3x3s2_Neon_FL);
  EXPECT_EQ(FindKernel(kFloatBlockKernels, window, true), nullptr);
  // One axis with another stride is enough to find no kernel.
  window[kColumns].stride = 1;
  EXPECT_EQ(FindKernel(kByteBlockKernels, window, false), nullptr);
  window.fill({3, 1, 1});
  EXPECT_EQ(FindKernel(kByteSlidingKernels, window, false), mf_Kivo_Conv3D_SLIDEW_3x3x3s1_Neon_U8);
}

}  // namespace
}  // namespace zeltora::nn::conv3d
