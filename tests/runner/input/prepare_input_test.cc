/*
 * Runs ModelRunner_PrepareInput on small test images for a target of 20 columns by 12 rows and
 * demands exact bytes or an exact status. Prepared makes the call, and NaiveInput builds the
 * expected bytes from the per-pixel formulas: resize, put RGB into BGR order, then turn. Crops are
 * checked against a second call on a copy of the cropped pixels. The last tests cover refused
 * sources and angles, and allocations that fail.
 */
#include "runner/input/prepare_input.h"

#include <gtest/gtest.h>

#include "references.h"
#include "runner/input/roads.h"
#include "support/faults.h"

namespace zeltora {
namespace {

using enum ResampleMode;
using input_prep::DenseImage;
using test::Bytes;
using test::TestImage;

constexpr InputTarget kTarget = {.rows = 12, .columns = 20};
constexpr PixelFormat kFormats[] = {kNv21, kNv12, kBgr24, kRgb24, kGray};
constexpr ResampleMode kModes[] = {kBilinear, kArea, kResampler};

int ChannelsFrom(PixelFormat format) { return format == kGray ? 1 : 3; }

// A test that expects a refusal passes it as `status` and ignores the returned bytes. The buffer
// is sized by the channels of the output, not of the source: 12 * 20 * 3 = 720 bytes for YUV as
// for BGR, and 240 for gray.
Bytes Prepared(const PlanarImage& source, const CropRect* crop, int degrees, ResampleMode mode,
               StatusCode status = kOk) {
  Bytes input(kTarget.rows * kTarget.columns * ChannelsFrom(source.format));
  EXPECT_EQ(ModelRunner_PrepareInput(kTarget, source, crop, degrees, input.data(), mode), status);
  return input;
}

// Gray takes the same center-aligned bilinear formula in each mode, so `mode` matters for color
// sources only.
Bytes NaiveResize(const PlanarImage& source, ResampleMode mode, int width, int height) {
  const Plane<const uint8_t> plane = Image_Plane(source, 0);
  if (source.format == kGray) return test::NaiveCenterBilinear(plane, width, height);
  if (!IsSemiPlanar420(source.format)) {
    if (mode == kResampler) return test::NaiveAreaResize(plane, 3, width, height);
    return (mode == kArea ? test::NaiveBgrBoxes : test::NaiveCornerBilinear)(plane, width, height);
  }
  // The resampler road converts YUV to BGR before it resizes, while the other modes resize the
  // planes and convert last. The two orders round at different points and can't be exchanged.
  // Conversion drops an odd last row and column, so a 67 x 45 source enters the nested call as 66
  // x 44.
  if (mode == kResampler) {
    Bytes bgr = test::NaiveYuvToBgr(source);
    return NaiveResize(DenseImage(kBgr24, source.width / 2 * 2, source.height / 2 * 2, bgr.data()), mode,
                       width, height);
  }
  Bytes yuv = (mode == kArea ? test::NaiveTwoPlaneBoxes : test::NaiveTwoPlaneBilinear)(source, width, height);
  return test::NaiveYuvToBgr(DenseImage(source.format, width, height, yuv.data()));
}

Bytes NaiveInput(const PlanarImage& source, int degrees, ResampleMode mode) {
  // The resize comes before the turn, so for 90 and 270 degrees it aims at 12 x 20, which the turn
  // then brings to 20 x 12.
  const int width = degrees % 180 ? kTarget.rows : kTarget.columns;
  const int height = degrees % 180 ? kTarget.columns : kTarget.rows;
  const int channels = ChannelsFrom(source.format);
  Bytes resized = NaiveResize(source, mode, width, height);
  // The format test sits in the loop condition, so other formats skip the loop. For RGB the outer
  // bytes of each pixel trade places, which gives BGR like the other color roads.
  for (size_t i = 0; source.format == kRgb24 && i < resized.size(); i += 3)
    std::swap(resized[i], resized[i + 2]);
  return test::NaiveTurn({resized.data(), width * channels, height, width * channels}, channels, degrees);
}

// A copy of the pixels from column `left` and row `top` on.
TestImage Cut(const TestImage& source, int left, int top, int width, int height) {
  TestImage part(source->format, width, height);
  const int bytes = part.plane(0).width / width;
  CopyPlane(source.plane(0).Window(left * bytes, top, width * bytes, height), part.plane(0));
  // Chroma has one byte pair for two columns, so a column offset in pixels is also the byte offset
  // in plane 1, while rows are halved. `left` and `top` must be even, or the copied chroma would
  // not belong to the copied luma.
  if (IsSemiPlanar420(source->format))
    CopyPlane(source.plane(1).Window(left, top / 2, width, height / 2), part.plane(1));
  return part;
}

TEST(PrepareInput, EveryRoadWithEveryTurn) {
  for (const PixelFormat format : kFormats) {
    // Both sides shrink whether the resize aims at 20 x 12 or at 12 x 20, so kArea averages boxes
    // at each angle. The odd sides bring in the dropped last row and column of YUV.
    const TestImage source = TestImage::Noise(format, 67, 45, 7);
    for (const ResampleMode mode : kModes) {
      for (const int degrees : {0, 90, 180, 270, 360}) {
        EXPECT_EQ(Prepared(*source, nullptr, degrees, mode), NaiveInput(*source, degrees, mode))
            << std::hex << format << std::dec << ", mode " << static_cast<int>(mode) << ", " << degrees;
      }
    }
  }
}

TEST(PrepareInput, CropsToWholePairsInsideTheImage) {
  // Corners may come in either order and are clamped to the image, then start and size are made
  // even. For {5, 7, 100, 50} the start drops to 4, 6 and the size is 100 - 4 by 50 - 6. An empty
  // or outside crop still yields 2 x 2 pixels, moved inward at the far edge: 121 x 61 has 120 x 60
  // in whole pairs, so the last start is 118, 58. Gray and packed formats follow the same rule.
  const struct {
    CropRect crop;
    int left, top, width, height;
  } cases[] = {
      {{5, 7, 100, 50}, 4, 6, 96, 44},     {{100, 50, 5, 7}, 4, 6, 96, 44},
      {{10, 10, 10, 10}, 10, 10, 2, 2},    {{-20, -20, 5000, 5000}, 0, 0, 120, 60},
      {{120, 60, 120, 60}, 118, 58, 2, 2}, {{-9, -9, -5, -5}, 0, 0, 2, 2},
  };
  for (const PixelFormat format : kFormats) {
    const TestImage source = TestImage::Noise(format, 121, 61, 3);
    for (const auto& c : cases) {
      for (const ResampleMode mode : kModes) {
        EXPECT_EQ(Prepared(*source, &c.crop, 90, mode),
                  Prepared(*Cut(source, c.left, c.top, c.width, c.height), nullptr, 90, mode))
            << std::hex << format << std::dec << " from " << c.crop.left;
      }
    }
  }
}

TEST(PrepareInput, AveragesAreasOnlyWhenBothSidesShrink) {
  constexpr CropRect kFarOutside = {0, 0, 500, 500};
  for (const PixelFormat format : {kNv21, kBgr24}) {
    // In each case one side at least does not shrink, so kArea must give the bilinear bytes. At 90
    // degrees 30 x 16 is resized to 12 x 20, where the height grows. The sides are even, so the
    // oversized crop removes nothing.
    for (const auto& [width, height, degrees] :
         {std::tuple{20, 12, 0}, {40, 12, 0}, {20, 40, 0}, {30, 16, 90}}) {
      const TestImage source = TestImage::Noise(format, width, height);
      EXPECT_EQ(Prepared(*source, &kFarOutside, degrees, kArea),
                Prepared(*source, nullptr, degrees, kBilinear));
    }
    // Turned by 270 degrees, 14 x 22 goes to 12 x 20 and shrinks on both sides. Measured against
    // the unturned 20 x 12 its width would grow, so the choice must use the swapped sides.
    const TestImage upright = TestImage::Noise(format, 14, 22);
    EXPECT_EQ(Prepared(*upright, nullptr, 270, kArea), NaiveInput(*upright, 270, kArea));
  }
}

TEST(PrepareInput, CopiesAPaddedImageOfTheRightSize) {
  // A source of the target's size must skip the resize: the corner-aligned BGR formula changes
  // pixels even at equal size, as it samples slightly before the last column. RGB would not come
  // out unchanged, since its outer channels are swapped.
  for (const PixelFormat format : {kBgr24, kGray}) {
    const TestImage source = TestImage::Noise(format, kTarget.columns, kTarget.rows, 4);
    for (const ResampleMode mode : kModes)
      EXPECT_EQ(Prepared(*source, nullptr, 0, mode), test::Pixels(*source));
  }
}

TEST(PrepareInput, RefusesBadSourcesAndAngles) {
  constexpr CropRect kCrop = {0, 0, 1, 1};
  Prepared(*TestImage(kYv12, 8, 8), nullptr, 0, kBilinear, kInvalidArgument);
  // One column can't hold the 2 x 2 minimum of a crop, so this fails as an argument, whereas the
  // one-column sources without a crop are refused by a kernel.
  Prepared(*TestImage(kGray, 1, 8), &kCrop, 0, kBilinear, kInvalidArgument);
  Prepared(*TestImage(kBgr24, 1, 8), nullptr, 0, kBilinear, kKernelRefused);
  Prepared(*TestImage(kBgr24, 8, 8), nullptr, 45, kBilinear, kInvalidArgument);
  Prepared(*TestImage(kGray, 8, 8), nullptr, 45, kBilinear, kInvalidArgument);
  for (const ResampleMode mode : kModes) Prepared(*TestImage(kNv21, 1, 8), nullptr, 0, mode, kKernelRefused);

  TestImage yuv = TestImage::Noise(kNv21, 40, 40);
  Prepared(*yuv, nullptr, 45, kResampler, kInvalidArgument);
  // For these two modes a YUV source with an angle of 45 gives the same bytes as with 0, unlike
  // the resampler road above.
  for (const ResampleMode mode : {kBilinear, kArea})
    EXPECT_EQ(Prepared(*yuv, nullptr, 45, mode), Prepared(*yuv, nullptr, 0, mode));
  // A pitch of 38 is shorter than the 40 chroma bytes of a row. The short pitch is still set when
  // the plane becomes null below, so the null status takes precedence over the pitch refusal.
  yuv.get()->pitch[1] = 38;
  Prepared(*yuv, nullptr, 0, kBilinear, kKernelRefused);
  yuv.get()->plane[1] = nullptr;
  Prepared(*yuv, nullptr, 0, kBilinear, kKernelNullPointer);
}

TEST(PrepareInput, ReportsEveryFailedAllocationAndLeaksNothing) {
  const test::HostMemWatch memory;
  // Three channels are enough for each format; gray fills only the first third.
  Bytes input(kTarget.rows * kTarget.columns * 3);
  for (const PixelFormat format : kFormats) {
    const TestImage source = TestImage::Noise(format, 50, 30);
    for (const ResampleMode mode : kModes) {
      int reported = 0;
      const int failures = test::FailEachAllocationInTurn([&] {
        reported +=
            ModelRunner_PrepareInput(kTarget, *source, nullptr, 90, input.data(), mode) == kOutOfMemory;
      });
      // Without this check a road that allocates nothing would pass the comparison below with 0 ==
      // 0.
      EXPECT_GT(failures, 0);
      EXPECT_EQ(reported, failures);
    }
  }
  EXPECT_EQ(memory.live_blocks(), 0);
}

}  // namespace
}  // namespace zeltora
