/*
 * Runs rotation, channel swapping and YUV-to-BGR conversion on noise or a small literal picture
 * and compares the bytes with a plain reference or an expectation built in place. The status codes
 * for bad arguments are pinned as well. Source and destination planes are separate buffers, and
 * several tests also look beyond the picture to see that nothing was written there.
 */
#include <gtest/gtest.h>

#include "references.h"
#include "runner/input/color.h"
#include "runner/input/turn.h"
#include "support/photograph.h"

namespace zeltora::input_prep {
namespace {

using test::Bytes;
using test::TestImage;
using test::TestPlane;

// 8 x 8 and 16 x 8 divide evenly by 8; the others leave a remainder in both directions, so
// leftover columns and rows are exercised too.
constexpr std::pair<int, int> kSizes[] = {{1, 1}, {7, 9}, {8, 8}, {16, 8}, {19, 33}};

TEST(Turn, NinetyDegreesIsClockwise) {
  // Rows 1 2 3 4 and 5 6 7 8. Clockwise, the left column read upwards becomes the top row, hence
  // 5, 1 first.
  const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes turned(8);
  InputPrep_RotatePlane8(90, {source.data(), 4, 2, 4}, {turned.data(), 2, 4, 2});
  EXPECT_EQ(turned, (Bytes{5, 1, 6, 2, 7, 3, 8, 4}));
}

TEST(Turn, PlanesOfBytesAndOfPairs) {
  for (const auto& [width, height] : kSizes) {
    for (const int bytes : {1, 2}) {
      for (const int degrees : {90, 180, 270}) {
        const TestImage source = TestImage::Noise(kGray, width * bytes, height, 3);
        // A quarter turn swaps the sides but not the bytes within a pixel: 7 x 9 pairs, 14 bytes
        // by 9 rows, become 18 bytes by 7 rows.
        const TestPlane turned((SwapsAxes(degrees) ? height : width) * bytes,
                               SwapsAxes(degrees) ? width : height, 5);
        (bytes == 1 ? InputPrep_RotatePlane8 : InputPrep_RotatePlaneUV)(degrees, source.plane(0),
                                                                        turned.view());
        EXPECT_EQ(test::Samples(turned.view()), test::NaiveTurn(source.plane(0), bytes, degrees))
            << width << " x " << height << " x " << bytes << " by " << degrees;
        EXPECT_TRUE(turned.PaddingIntact());
      }
    }
  }
}

TEST(Turn, InterleavedPixelsOfAnySize) {
  for (const auto& [width, height] : kSizes) {
    for (const int bytes : {3, 5}) {
      const TestImage source = TestImage::Noise(kGray, width * bytes, height);
      // One packed buffer serves every angle, since a turn keeps the byte count.
      Bytes turned(width * height * bytes);
      // Angles are not normalised: -90 is refused rather than taken as 270, while 360 is accepted
      // below.
      for (const int degrees : {-90, 45})
        EXPECT_EQ(InputPrep_RotateInterleaved(degrees, source->plane[0], turned.data(), bytes, width, height),
                  kInvalidArgument);
      for (const int degrees : {0, 90, 180, 270, 360}) {
        ASSERT_EQ(InputPrep_RotateInterleaved(degrees, source->plane[0], turned.data(), bytes, width, height),
                  kOk);
        EXPECT_EQ(turned, test::NaiveTurn(source.plane(0), bytes, degrees)) << width << " by " << degrees;
      }
    }
  }
}

TEST(Color, SwapExchangesTheOuterChannels) {
  const Bytes source = test::Random().Bytes(3 * 7 * 5);
  Bytes expected = source;
  // The size is a multiple of 3, so i + 2 stays inside; the middle byte keeps its place.
  for (size_t i = 0; i < expected.size(); i += 3) std::swap(expected[i], expected[i + 2]);
  Bytes swapped(source.size());
  EXPECT_EQ(InputPrep_SwapRB24(source.data(), swapped.data(), 7, 5), kOk);
  EXPECT_EQ(swapped, expected);
  // An empty picture and a null pointer give different codes.
  EXPECT_EQ(InputPrep_SwapRB24(source.data(), swapped.data(), 7, 0), kKernelRefused);
  EXPECT_EQ(InputPrep_SwapRB24(nullptr, swapped.data(), 7, 5), kKernelNullPointer);
}

TEST(Color, ConvertersFollowTheFormulaAndSkipAnOddEdge) {
  for (const PixelFormat format : {kNv12, kNv21}) {
    for (const auto& [width, height] : {std::pair{2, 2}, {5, 5}, {16, 4}, {51, 22}}) {
      const TestImage source = TestImage::Noise(format, width, height, 3);
      const TestImage bgr(kBgr24, width, height, 2);
      ASSERT_EQ((format == kNv12 ? InputPrep_NV12ToBGR : InputPrep_NV21ToBGR)(source.get(), bgr.get()), kOk);
      // Pixels are converted in 2 x 2 blocks. At 51 x 22 the window is 51 / 2 * 6 = 150 bytes, or
      // 50 pixels, wide.
      EXPECT_EQ(test::Samples(bgr.plane(0).Window(0, 0, width / 2 * 6, height / 2 * 2)),
                test::NaiveYuvToBgr(*source));
      EXPECT_TRUE(bgr.PaddingIntact());
      // For width 51 this is byte 152, the end of the skipped column, which must still hold the
      // poison.
      EXPECT_TRUE(width % 2 == 0 || bgr.plane(0).at(3 * width - 1, 0) == test::kPoison);
    }
  }
}

TEST(Color, ConverterIsFullRangeBt601) {
  const TestImage source = TestImage::Noise(kNv21, 64, 64);
  const TestImage bgr(kBgr24, 64, 64);
  ASSERT_EQ(InputPrep_NV21ToBGR(source.get(), bgr.get()), kOk);
  const Bytes actual = test::Pixels(*bgr);
  const Bytes rgb = test::Pixels(*test::ToRgb(*source));
  // The index mirrors the channel within its pixel, as BGR meets RGB: 3 maps to 5, 4 to itself, 5
  // to 3.
  for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], rgb[i / 3 * 3 + 2 - i % 3], 2) << i;
}

TEST(Color, ConverterRefusesWhatItCannotServe) {
  const TestImage source = TestImage::Noise(kNv21, 4, 4);
  EXPECT_EQ(InputPrep_NV21ToBGR(source.get(), nullptr), kKernelNullPointer);
  // Each refusal from here on has one mismatch: source format, destination format, height, then
  // width. The temporary image lives until the call has returned.
  EXPECT_EQ(InputPrep_NV12ToBGR(source.get(), TestImage(kBgr24, 4, 4).get()), kKernelRefused);
  EXPECT_EQ(InputPrep_NV21ToBGR(source.get(), TestImage(kRgb24, 4, 4).get()), kKernelRefused);
  EXPECT_EQ(InputPrep_NV21ToBGR(source.get(), TestImage(kBgr24, 4, 1).get()), kKernelRefused);
  EXPECT_EQ(InputPrep_NV21ToBGR(source.get(), TestImage(kBgr24, 6, 4).get()), kKernelRefused);
}

}  // namespace
}  // namespace zeltora::input_prep
