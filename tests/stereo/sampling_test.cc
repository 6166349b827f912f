// The guide image, the sampling through maps, and the resize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "stereo/depth_resize.h"
#include "stereo/guide_image.h"
#include "stereo/map_sampling.h"
#include "support/faults.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using test::Samples;
using test::TestImage;
using test::TestPlane;
using testing::ElementsAre;

// The (row, column) of the pixels of a block that make its mean.
std::vector<std::pair<int, int>> TapsOf(int factor) {
  if (factor == 3) return {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
  if (factor == 4) return {{1, 1}, {1, 3}, {2, 0}, {2, 2}};
  std::vector<std::pair<int, int>> taps;
  // Other factors step by a third, rounded down: 5 takes all 25 pixels, 7 takes rows and columns
  // 0, 2, 4 and 6, and 9 takes 0, 3 and 6. Without the minimum of 1, factors 1 and 2 would never
  // advance.
  for (int row = 0; row < factor; row += std::max(factor / 3, 1)) {
    for (int column = 0; column < factor; column += std::max(factor / 3, 1)) taps.emplace_back(row, column);
  }
  return taps;
}

TEST(Downscale, AveragesTheTapsOfEachFactor) {
  for (const int factor : {1, 2, 3, 4, 5, 7, 9}) {
    for (const auto& [channels, columns] : {std::pair{1, 37}, {1, 16}, {3, 23}, {3, 5}, {4, 9}, {17, 2}}) {
      // Odd column counts leave factor - 1 pixels at the end of each row, too few for another
      // block: 5 columns at factor 4 make a width of 23. The result must ignore them.
      const int width = columns * factor + (columns % 2) * (factor - 1);
      const std::vector<uint8_t> source = test::Random().Bytes(width * 2 * factor * channels);
      std::vector<uint8_t> expected;
      for (int i = 0; i < 2 * columns * channels; ++i) {
        // i counts output bytes by row, column and channel. With 3 channels and 5 columns, byte 19
        // is row 1, column 1, channel 1.
        const int y = i / channels / columns, x = i / channels % columns;
        const auto taps = TapsOf(factor);
        int sum = 0;
        for (const auto& [dy, dx] : taps)
          sum += source[((y * factor + dy) * width + x * factor + dx) * channels + i % channels];
        // The reciprocal is truncated, so the mean can fall short: nine taps of 200 give 1800 *
        // 455 >> 12 = 199. Tap counts that are powers of two lose nothing but the fraction.
        expected.push_back(sum * (4096 / taps.size()) >> 12);
      }
      std::vector<uint8_t> small(expected.size());
      Image_DownscaleByFactor(source.data(), small.data(), width, 2 * factor, factor, channels);
      EXPECT_EQ(small, expected) << factor << " " << channels;
    }
  }
}

TEST(GuideImage, HasThreeBytesAPixelFromEveryFormat) {
  struct Case {
    PixelFormat format;
    std::vector<uint8_t> bytes;  // of 2 x 2 pixels
    PixelFormat guide_format;
    std::vector<uint8_t> guide;
  };
  // Packed colour is averaged by channel and gray is repeated three times. The same bytes read as
  // kNv12 and kNv21 give different colours because the chroma order is swapped. kYv12 is refused:
  // the format stays 0 and the pixel keeps its 7s.
  const Case cases[] = {
      {kYuv24, {1, 10, 20, 1, 10, 20, 1, 10, 20, 2, 14, 28}, kYuv24, {1, 11, 22}},
      {kGray, {10, 20, 30, 43}, kRgb24, {25, 25, 25}},
      {kNv12, {235, 235, 235, 235, 128, 128}, kBgr24, {254, 254, 254}},
      {kNv12, {81, 81, 81, 81, 90, 240}, kBgr24, {0, 0, 254}},
      {kNv21, {81, 81, 81, 81, 90, 240}, kBgr24, {255, 62, 15}},
      {kYv12, {1, 2, 3, 4, 5, 6}, 0, {7, 7, 7}},
  };
  for (Case c : cases) {
    std::vector<uint8_t> pixel(3, 7);
    PlanarImage guide{0, 1, 1, {pixel.data()}};
    // The second plane starts after the four luma bytes. The 2 x 2 pixels shrink by a factor of 2
    // to the single guide pixel.
    Depth_GuideImage({}, {c.format, 2, 2, {c.bytes.data(), c.bytes.data() + 4}, {2, 2}}, guide, 2);
    EXPECT_EQ(pixel, c.guide) << c.format;
    EXPECT_EQ(guide.format, c.guide_format);
    EXPECT_EQ(guide.pitch[0], c.guide_format ? 3 : 0);
  }
}

// Samples one pixel through maps of a single entry. Both outputs start at 7, so a value that the
// call does not write can be told from one that it does.
struct Remapped {
  Remapped(const PlanarImage& source, float x, float y) {
    const PlanarImage destination{kYuv24, 1, 1, {colour.data()}, {3}};
    Image_RemapWithMaps(source, &destination, {&gray, 1, 1, 1}, {{&x, 1, 1, 1}, {&y, 1, 1, 1}});
  }

  std::array<uint8_t, 3> colour = {7, 7, 7};
  uint8_t gray = 7;
};

TEST(RemapWithMaps, TakesTheNearestPixelInsideTheFrame) {
  // Fractions are dropped, not rounded: 5.9 reads column 5. Negative positions and NAN go to 0. In
  // a frame of 12 x 8, positions past column 9 or row 5 stop there, and so does 1e20.
  const struct {
    float map_x, map_y;
    int x, y;
  } cases[] = {{5.9f, 3.9f, 5, 3}, {-4, 2, 0, 2}, {10, 6, 9, 5}, {1e20f, NAN, 9, 0}};
  for (const auto& [map_x, map_y, x, y] : cases) {
    for (const PixelFormat format : {kNv12, kNv21, kYv12, kBgr24}) {
      const TestImage frame = TestImage::Noise(format, 12, 8, 3);
      const auto at = [&frame](int plane, int column, int row) { return frame.plane(plane).at(column, row); };
      const Remapped out(*frame, map_x, map_y);
      if (format == kBgr24) {
        EXPECT_THAT(out.colour, ElementsAre(at(0, 3 * x, y), at(0, 3 * x + 1, y), at(0, 3 * x + 2, y)));
        EXPECT_EQ(out.gray, (out.colour[0] + out.colour[1] + out.colour[2]) / 3);
        continue;
      }
      // The output order is luma, Cb, Cr whatever the source. kYv12 keeps Cr in plane 1 and Cb in
      // plane 2; kNv12 interleaves Cb first and kNv21 Cr first. For x = 5 the pair starts at byte
      // 4, so Cb is byte 4 or 5.
      const int cb = format == kYv12 ? at(2, x / 2, y / 2) : at(1, x / 2 * 2 + (format == kNv21), y / 2);
      const int cr = format == kYv12 ? at(1, x / 2, y / 2) : at(1, x / 2 * 2 + (format == kNv12), y / 2);
      EXPECT_THAT(out.colour, ElementsAre(at(0, x, y), cb, cr)) << format;
      EXPECT_EQ(out.gray, at(0, x, y));
    }
  }
}

TEST(RemapWithMaps, InterpolatesGrayAndBlanksATinySource) {
  const TestImage ramp(kGray, 6, 6);
  for (int i = 0; i < 36; ++i) ramp.plane(0).data[i] = i % 6 * 10 + i / 6 * 40;
  // The ramp is 10 a column and 40 a row, so this point is 12.6 + 100 = 112.6, rounded up to 113.
  // A gray source writes only the first colour byte.
  EXPECT_THAT(Remapped(*ramp, 1.26f, 2.5f).colour, ElementsAre(113, 7, 7));
  // 35 lies midway between columns 3 and 4: the column is held at 3, but the half is still
  // applied.
  EXPECT_EQ(Remapped(*ramp, 5.5f, 0).gray, 35);
  // A source only two pixels wide writes zeros, whereas the kI420 source below leaves gray at its
  // 7.
  EXPECT_THAT(Remapped(*TestImage(kNv21, 2, 8), 0, 0).colour, ElementsAre(0, 0, 0));
  EXPECT_EQ(Remapped(*TestImage(kI420, 8, 8), 0, 0).gray, 7);
}

double Bilinear(Plane<const uint8_t> source, double x, double y) {
  double sum = 0;
  // Clamping to the outermost pixel centres repeats the border and keeps the weights summing to 1.
  // At x = 2.25, column 2 weighs 0.75 and column 3 weighs 0.25.
  x = std::clamp(x, 0.0, source.width - 1.0);
  y = std::clamp(y, 0.0, source.height - 1.0);
  for (int row = 0; row < source.height; ++row) {
    for (int column = 0; column < source.width; ++column) {
      sum += source.at(column, row) * std::max(1 - std::abs(column - x), 0.0) *
             std::max(1 - std::abs(row - y), 0.0);
    }
  }
  return sum;
}

TEST(DepthResize, IsBilinearAboutPixelCentres) {
  const TestPlane source(9, 7, 2);
  test::Random().Fill(source.view());
  for (const auto& [width, height] : {std::pair{18, 14}, {19, 15}, {4, 3}, {9, 7}}) {
    const TestPlane resized(width, height, 3);
    ASSERT_EQ(Depth_Resize({}, source.view(), resized.view()), kOk);
    const double tolerance = width % 9 ? 2.5 : 0.5;  // the weights of a whole factor are exact
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Adding and taking away a half aligns pixel centres: at width 18, column 1 reads position
        // 0.25 and column 0 reads -0.25, which Bilinear clamps to 0.
        const double expected =
            Bilinear(source.view(), (x + 0.5) * 9 / width - 0.5, (y + 0.5) * 7 / height - 0.5);
        EXPECT_NEAR(resized.view().at(x, y), expected, tolerance);
      }
    }
    EXPECT_TRUE(resized.PaddingIntact());
  }
  const TestPlane untouched(4, 4);
  // Armed after the planes exist, so that the failure falls within the resize, which must report
  // it before writing a single sample.
  HostMemFailNth(1);
  EXPECT_EQ(Depth_Resize({}, source.view(), untouched.view()), kOutOfMemory);
  EXPECT_THAT(Samples(untouched.view()), testing::Each(test::kPoison));
}

}  // namespace
}  // namespace zeltora
