/*
 * Checks how images are laid out, allocated and copied, over pixel formats that differ in planes
 * and subsampling. Odd sizes and padded rows are used on purpose, since rounding and pitch are
 * where the formats part ways. Copies are compared by their pixels alone, so that two images with
 * different pitches can be equal. The last test injects an allocation failure and counts host
 * memory blocks to check that nothing is lost.
 */
#include "image/image.h"

#include <gtest/gtest.h>

#include <array>

#include "support/faults.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using test::Pixels;
using test::TestImage;

constexpr PixelFormat kI422V = 0x602;
constexpr PixelFormat kI422H = 0x603;
constexpr PixelFormat kI444 = 0x604;
constexpr PixelFormat kRaw10Packed = 0xd01;

TEST(PixelFormat, CodesMapToIdsAndBits) {
  EXPECT_EQ(PixelFormat_ToInternal(kNv21), 1);
  EXPECT_EQ(PixelFormat_ToInternal(0x305), 148);
  EXPECT_EQ(PixelFormat_ToInternal(0x803), 0);
  // The argument here is the internal id, not the format code. An unknown code gives id 0, and an
  // unknown id gives 0 bits.
  EXPECT_EQ(PixelFormat_BitsPerPixel(140), 12);
  EXPECT_EQ(PixelFormat_BitsPerPixel(150), 0);
}

TEST(Image, AllocLaysPlanesOutInOneBuffer) {
  struct Case {
    PixelFormat format;
    int width, height, alignment;
    std::array<int32_t, 4> pitches;
    // Offsets from the first plane; 0 means that the plane must be null.
    std::array<ptrdiff_t, 2> later_planes;
    int32_t size;
  };
  // Chroma height is rounded down: 9 rows of NV12 at pitch 12 have 4 chroma rows, so 9 + 4 = 13
  // rows in all. Chroma width depends on the format: 65 columns of NV21 take 33 pairs, or 66
  // bytes, while 641 columns of YV12 take 320 samples.
  const Case cases[] = {
      {kNv21, 640, 481, 0, {640, 640}, {640 * 481}, 640 * 721},
      {kNv21, 65, 49, 0, {65, 66}, {65 * 49}, 65 * 49 + 66 * 24},  // the last column has a pair of its own
      {kNv12, 9, 9, 4, {12, 12}, {12 * 9}, 12 * 13},
      {kYv12, 641, 4, 0, {641, 320, 320}, {2564, 3204}, 3844},
      {kI422H, 10, 3, 8, {16, 8, 8}, {48, 72}, 96},
      {kI422V, 10, 3, 0, {10, 10, 10}, {30, 40}, 50},
      {kYuyv, 5, 2, 4, {12}, {}, 24},
      {kBgr24, 5, 2, 0, {15}, {}, 30},
      {kP010Lsb, 6, 4, 0, {12, 12}, {48}, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PixelFormat_Describe(c.format).name);
    PlanarImage image = {c.format, c.width, c.height};
    ASSERT_EQ(Image_Alloc(&image, c.alignment), c.size);
    EXPECT_EQ(std::to_array(image.pitch), c.pitches);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(image.plane[i + 1], c.later_planes[i] ? image.plane[0] + c.later_planes[i] : nullptr);
    }
    Image_Free(&image);
  }
}

TEST(Image, IsCompleteWithRowsThatHoldAWholeLastPair) {
  for (const PixelFormat format : {kNv12, kNv21}) {
    PlanarImage image = *TestImage(format, 65, 49);
    EXPECT_TRUE(Image_IsComplete(image));
    // 65 columns need 33 pairs of 2 bytes, so both pitches are too short for the last pair, even
    // the one equal to the width.
    for (const int32_t short_pitch : {64, 65}) {
      image.pitch[1] = short_pitch;
      EXPECT_FALSE(Image_IsComplete(image)) << short_pitch;
    }
  }
  PlanarImage planar = *TestImage(kYv12, 65, 49);
  // Separate chroma planes drop the odd column, so 65 / 2 = 32 bytes are enough.
  planar.pitch[1] = planar.pitch[2] = 32;
  EXPECT_TRUE(Image_IsComplete(planar));
}

TEST(Image, AllocRefusesWhatHasNoSize) {
  // Two cases would pass if sizes wrapped at 32 bits: 65536 * 65537 would leave 65536, and
  // 0x60000000 * 3 would leave 0x20000000.
  const PlanarImage cases[] = {{kRaw10Packed, 8, 8}, {0x803, 8, 8},         {kGray, 8, -8},
                               {kGray, -8, 8},       {kGray, 65536, 65537}, {kBgr24, 0x60000000, 1}};
  for (PlanarImage image : cases) {
    EXPECT_EQ(Image_Alloc(&image, 0), 0) << image.width << " x " << image.height;
    EXPECT_EQ(image.plane[0], nullptr);
  }
}

TEST(Image, CopiesKeepEachSidesPitchesAndStayInsideTheLastRow) {
  for (const PixelFormat format : {kNv12, kYv12, kYuyv, kGray, kRgb24, kP010Msb, kI422V, kI422H, kI444}) {
    for (const auto& [from_padding, to_padding] : {std::pair{0, 0}, {3, 3}, {5, 0}, {0, 5}}) {
      SCOPED_TRACE(testing::Message() << std::hex << format << " " << from_padding << " " << to_padding);
      const TestImage source = TestImage::Noise(format, 11, 7, from_padding);
      const TestImage copy(format, 11, 7, to_padding);
      ASSERT_EQ(Image_Copy(source.get(), copy.get(), false), kOk);
      EXPECT_EQ(Pixels(*copy), Pixels(*source));
      // Copying an image onto itself is allowed.
      EXPECT_EQ(Image_Copy(source.get(), source.get(), false), kOk);

      const TestImage rows(format, 11, 7, to_padding);
      const bool has_row_rule = format != kI422V && format != kI422H && format != kI444;
      EXPECT_EQ(Image_CopyRows(source.get(), rows.get()), has_row_rule ? kOk : kUnsupported);
      // For the three formats without a row rule the pixels must differ, which shows that the
      // refused copy did not write the picture anyway.
      EXPECT_EQ(Pixels(*rows) == Pixels(*source), has_row_rule);
    }
  }
}

TEST(Image, WholeBufferCopyFallsBackToRowsWhenPitchesDiffer) {
  OwnedImage source;
  ASSERT_EQ(source.CopyFrom(*TestImage::Noise(kYv12, 10, 6, 2)), kOk);
  OwnedImage alike;
  OwnedImage dense;
  ASSERT_TRUE(alike.AllocateLike(*source) && dense.Allocate(kYv12, 10, 6));
  // One copy takes its layout from the source and the other only its format and size; asking for a
  // whole-buffer copy must give equal pixels in both.
  for (const OwnedImage* copy : {&alike, &dense}) {
    ASSERT_EQ(Image_Copy(source.get(), copy->get(), true), kOk);
    EXPECT_EQ(Pixels(**copy), Pixels(*source));
  }
}

TEST(Image, OnlyRowCopyAcceptsALargerDestination) {
  const TestImage small = TestImage::Noise(kGray, 4, 3);
  const TestImage large(kGray, 8, 6);
  EXPECT_EQ(Image_Copy(small.get(), large.get(), false), kInvalidArgument);
  EXPECT_EQ(Image_CopyRows(large.get(), small.get()), kInvalidArgument);
  EXPECT_EQ(Image_CopyRows(small.get(), TestImage(kNv21, 8, 6).get()), kInvalidArgument);
  EXPECT_EQ(Image_CopyRows(nullptr, large.get()), kInvalidArgument);
  ASSERT_EQ(Image_CopyRows(small.get(), large.get()), kOk);
  EXPECT_EQ(test::Samples(large.plane(0).Window(0, 0, 4, 3)), Pixels(*small));
  // The first pixel to the right of the copied area keeps its poison.
  EXPECT_EQ(large.plane(0).at(4, 0), test::kPoison);
}

TEST(Image, EnsureAndCopyReallocatesOnlyForANewShapeAndRecoversFromFailure) {
  const test::HostMemWatch watch;
  OwnedImage kept;
  const TestImage first = TestImage::Noise(kNv21, 8, 4, 3);
  ASSERT_EQ(kept.CopyFrom(*first), kOk);
  // The same format and size with other padding is not a new shape, so the block is reused and one
  // request remains.
  ASSERT_EQ(kept.CopyFrom(*TestImage::Noise(kNv21, 8, 4)), kOk);
  EXPECT_EQ(watch.requests(), 1);

  const TestImage other = TestImage::Noise(kYv12, 12, 6);
  HostMemFailNth(1);
  EXPECT_EQ(kept.CopyFrom(*other), kOutOfMemory);
  // After the failure the image is empty; it does not go on showing the first picture.
  EXPECT_FALSE(kept);
  ASSERT_EQ(kept.CopyFrom(*other), kOk);
  EXPECT_EQ(Pixels(*kept), Pixels(*other));
  // One live block means that the first picture's memory was given back.
  EXPECT_EQ(watch.live_blocks(), 1);
}

}  // namespace
}  // namespace zeltora
