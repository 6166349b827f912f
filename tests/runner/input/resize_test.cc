/*
 * Checks the resize kernels one by one against the reference formulas, byte for byte. Tables of
 * sizes drive the bilinear and box tests, and each run allocates a work buffer where the kernel
 * needs one, resizes noise and compares the dense result. Padded destinations are also checked for
 * writes beyond the rows. Further tests pin down the column tables left in the work buffer, small
 * results worked out by hand, the row cache and the refusals.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "references.h"
#include "runner/input/bilinear.h"
#include "runner/input/box_downscale.h"
#include "runner/input/resizer.h"
#include "runner/input/roads.h"
#include "runner/input/two_row_cache.h"

namespace zeltora::input_prep {
namespace {

using test::Bytes;
using test::TestImage;

struct Resize {
  int source_width, source_height, width, height;
};

// Lets a failed comparison name its sizes.
std::ostream& operator<<(std::ostream& out, const Resize& r) {
  return out << r.source_width << " x " << r.source_height << " to " << r.width << " x " << r.height;
}

// Every window of the row passes, tails of every kind, odd sources, and growing; the widest and tallest
// sources whose positions the 16-bit tables hold, and a destination wider than they count.
constexpr Resize kBilinearCases[] = {
    {200, 5, 288, 8}, {400, 9, 288, 4}, {640, 7, 288, 6},   {1100, 6, 288, 4},  {1920, 12, 288, 4},
    {1920, 4, 46, 2}, {30, 6, 30, 6},   {2, 2, 4, 4},       {5, 3, 38, 14},     {63, 11, 22, 2},
    {89, 4, 26, 4},   {33, 33, 2, 2},   {65534, 2, 290, 2}, {4, 65534, 4, 300}, {65534, 2, 70000, 2},
};

// Every box window and none, ratios at their limits, bands of one row and of more than fit 16 bits.
constexpr Resize kBoxCases[] = {
    {8, 8, 4, 4},     {8, 6, 4, 4},     {45, 45, 36, 36}, {128, 21, 16, 4}, {131, 9, 16, 2},
    {256, 30, 16, 4}, {257, 30, 16, 4}, {205, 41, 22, 6}, {27, 7, 26, 6},   {70, 700, 10, 2},
};

// A two-plane destination, whose planes share one pitch.
struct TwoPlanes {
  TwoPlanes(int width, int height)
      : bytes(width * height * 3 / 2), image(DenseImage(kNv21, width, height, bytes.data())) {}

  // `image` points into `bytes`, so `bytes` must be declared, and thereby built, first. A copied
  // object would still point at the buffer of the original.
  Bytes bytes;
  PlanarImage image;
};

TEST(Bilinear, Gray) {
  for (Resize r : kBilinearCases) {
    // An odd source height widens the destination by one, so the same table also gives odd widths:
    // 288 becomes 289 for the 200 x 5 source. The loop variable is a copy for this reason.
    r.width += r.source_height % 2;
    const TestImage source = TestImage::Noise(kGray, r.source_width, r.source_height, 3);
    const TestImage resized(kGray, r.width, r.height, 1);
    Bytes work(kGrayWorkPerColumn * r.width);
    ASSERT_EQ(InputPrep_ResizeGrayNeon(work, source.plane(0), resized.plane(0)), kOk);
    EXPECT_EQ(test::Pixels(*resized), test::NaiveCenterBilinear(source.plane(0), r.width, r.height)) << r;
    EXPECT_TRUE(resized.PaddingIntact());
  }
}

TEST(Bilinear, TwoPlanes) {
  for (const Resize r : kBilinearCases) {
    // The kernel must give the same bytes for packed rows and for rows with 5 bytes of padding.
    for (const int padding : {0, 5}) {
      const TestImage source = TestImage::Noise(kNv21, r.source_width, r.source_height, padding);
      const TwoPlanes resized(r.width, r.height);
      Bytes work(kTwoPlaneWorkPerColumn * r.width);
      ASSERT_EQ(InputPrep_ResizeBilinearNV21(work, *source, resized.image), kOk);
      EXPECT_EQ(resized.bytes, test::NaiveTwoPlaneBilinear(*source, r.width, r.height)) << r;
    }
  }
}

TEST(Bilinear, Bgr) {
  std::vector<Resize> cases(std::begin(kBilinearCases), std::end(kBilinearCases));
  // Adds a single column and a single row, where the step would divide by zero, and a width of 36
  // groups of eight with three columns left over.
  cases.insert(cases.end(), {{9, 9, 1, 3}, {9, 9, 3, 1}, {640, 3, 291, 3}});
  for (const Resize r : cases) {
    const TestImage source = TestImage::Noise(kBgr24, r.source_width, r.source_height, 2);
    const TestImage resized(kBgr24, r.width, r.height, 1);
    Bytes work(kBgrWorkPerColumn * r.width);
    ASSERT_EQ(InputPrep_ResizeBGRBilinear(work, source.plane(0), resized.plane(0)), kOk);
    EXPECT_EQ(test::Pixels(*resized), test::NaiveCornerBilinear(source.plane(0), r.width, r.height)) << r;
    EXPECT_TRUE(resized.PaddingIntact());
  }
}

// The tables in the work buffer, by units of one byte for each destination column, against the mapping's
// single-precision steps: offsets at 0 and 1, far weights at 2, near and far taps at 6 and 8.
TEST(Bilinear, BgrWorkHoldsTheColumnTables) {
  for (const auto& [source_width, width] : {std::pair{4, 4}, {640, 291}, {1920, 288}, {200, 13}, {9, 1}}) {
    const TestImage source = TestImage::Noise(kBgr24, source_width, 3);
    const TestImage resized(kBgr24, width, 2);
    Bytes work(kBgrWorkPerColumn * width);
    ASSERT_EQ(InputPrep_ResizeBGRBilinear(work, source.plane(0), resized.plane(0)), kOk);
    // The first argument is a multiple of the width and the index counts 16-bit entries, so entry
    // i of the near taps starts at byte 6 * width + 2 * i. memcpy reads the two bytes without
    // viewing the byte buffer as another type.
    const auto table = [&](int unit, int i) {
      uint16_t value;
      std::memcpy(&value, &work[unit * width + 2 * i], 2);
      return int{value};
    };
    // The expected values repeat the float arithmetic step by step, as computing in double could
    // truncate to another tap or weight.
    const float scale =
        width > 1 ? (static_cast<float>(source_width - 1) - 0.01f) / static_cast<float>(width - 1) : 0;
    for (int i = 0; i < width; ++i) {
      const float position = scale * static_cast<float>(i);
      const int near = static_cast<int>(position), far = static_cast<int>(position + 1.0f);
      // Byte offsets are relative to the near tap of the first column in the group of eight. From
      // 200 to 13, column 9 lies at 149.24 and column 8 at 132.66: the near offset is 149 - 132 =
      // 17, the far offset 18 and the weight 62.
      const int group_start = static_cast<int>(scale * static_cast<float>(i / 8 * 8));
      EXPECT_EQ(work[i], static_cast<uint8_t>(near - group_start))
          << source_width << " to " << width << ", " << i;
      EXPECT_EQ(work[width + i], static_cast<uint8_t>(far - group_start)) << i;
      EXPECT_EQ(table(2, i), static_cast<int>((position - static_cast<float>(near)) * 256)) << i;
      EXPECT_EQ(table(6, i), near) << i;
      EXPECT_EQ(table(8, i), far) << i;
    }
  }
}

TEST(Bilinear, WorkedExamples) {
  Bytes work(100);
  const Bytes edge = {0, 255, 0, 255};
  Bytes grown(4);
  ASSERT_EQ(InputPrep_ResizeGrayNeon(work, {edge.data(), 2, 2, 2}, {grown.data(), 4, 1, 4}), kOk);
  // The columns sample at -0.25, 0.25, 0.75 and 1.25. The inner two give 255 * 64 / 256 = 63.75
  // and 255 * 192 / 256 = 191.25, both truncated; the outer two have equal taps and keep their
  // value. Both rows are alike, so the vertical blend changes nothing.
  EXPECT_EQ(grown, (Bytes{0, 63, 191, 255}));

  const Bytes last_white = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255};
  Bytes same_size(12);
  // A source pitch of 0 makes both rows read the same twelve bytes, which meets the need for two
  // rows. The last column samples at 2.99 with weight 253, and 255 * 253 / 256 truncates to 252:
  // equal sizes do not mean a copy.
  ASSERT_EQ(InputPrep_ResizeBGRBilinear(work, {last_white.data(), 12, 2, 0}, {same_size.data(), 12, 1, 12}),
            kOk);
  EXPECT_EQ(same_size, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 252, 252, 252}));
}

TEST(Bilinear, Refusals) {
  const TestImage yuv = TestImage::Noise(kNv21, 8, 8);
  const TestImage bgr = TestImage::Noise(kBgr24, 4, 4);
  Bytes bytes(200);
  const std::span<uint8_t> work = bytes;
  TwoPlanes resized(4, 4);
  // 39 bytes are too few for four gray columns, as are 87 for BGR and 71 for two planes below. An
  // empty span has a null pointer and gets the null status instead of the size refusal.
  EXPECT_EQ(InputPrep_ResizeGrayNeon(work.first(39), yuv.plane(0), Image_Plane(resized.image, 0)),
            kKernelRefused);
  EXPECT_EQ(InputPrep_ResizeGrayNeon({}, yuv.plane(0), Image_Plane(resized.image, 0)), kKernelNullPointer);
  EXPECT_EQ(InputPrep_ResizeBGRBilinear(work.first(87), bgr.plane(0), bgr.plane(0)), kKernelRefused);
  // A single source row is refused; the formula reads the row after the near tap without a cap.
  EXPECT_EQ(InputPrep_ResizeBGRBilinear(work, bgr.plane(0).Rows(0, 1), bgr.plane(0)), kKernelRefused);
  // Columns are kept in 16 bits, rows are not.
  for (const auto& [columns, rows, status] :
       {std::tuple{65537, 2, kKernelRefused}, {65536, 2, kOk}, {2, 70000, kOk}}) {
    // With 65536 columns the last index is 65535, the largest 16-bit value; one more column no
    // longer fits. The flat value 7 must come back exactly, because the weights of each blend add
    // up to 256.
    const Bytes wide(size_t{3} * columns * rows, 7);
    Bytes out(6);
    EXPECT_EQ(InputPrep_ResizeBGRBilinear(work, {wide.data(), 3 * columns, rows, 3 * columns},
                                          {out.data(), 6, 1, 6}),
              status)
        << columns << " x " << rows;
    if (status == kOk) {
      EXPECT_EQ(out, Bytes(6, 7));
    }
  }
  EXPECT_EQ(InputPrep_ResizeBilinearNV12(work.first(71), *yuv, resized.image), kKernelRefused);
  // Chroma covers two columns and two rows, so an odd destination width or height is refused.
  EXPECT_EQ(InputPrep_ResizeBilinearNV12(work, *yuv, TwoPlanes(3, 4).image), kKernelRefused);
  EXPECT_EQ(InputPrep_ResizeBilinearNV12(work, *yuv, TwoPlanes(4, 3).image), kKernelRefused);
  resized.image.plane[1] = nullptr;
  EXPECT_EQ(InputPrep_ResizeBilinearNV12(work, *yuv, resized.image), kKernelNullPointer);
}

TEST(TwoRowCache, FiltersEachRowOnce) {
  int rows[2];
  TwoRowCache<int> cache(&rows[0], &rows[1]);
  std::vector<int> filtered;
  // The pairs cover equal rows, a step down that keeps one row, a jump that replaces both, and
  // repeats. After {0, 1}, the pair {1, 2} must filter row 2 only and still return row 1 as the
  // upper one.
  for (const auto& [upper, lower] : {std::pair{0, 0}, {0, 1}, {0, 1}, {1, 2}, {4, 5}, {5, 5}, {5, 5}}) {
    const auto held =
        cache.Fetch(upper, lower, [&](int row, int* buffer) { filtered.push_back(*buffer = row); });
    EXPECT_EQ(std::pair(*held.first, *held.second), std::pair(upper, lower));
  }
  EXPECT_EQ(filtered, (std::vector{0, 1, 2, 4, 5}));
}

TEST(Boxes, TwoPlanesAndBgr) {
  for (const Resize r : kBoxCases) {
    for (const bool white : {false, true}) {
      const TestImage yuv = TestImage::Noise(kNv21, r.source_width, r.source_height, white ? 0 : 3);
      const TestImage bgr = TestImage::Noise(kBgr24, r.source_width, r.source_height, white ? 0 : 3);
      // White input exposes boxes that read too little: an empty box gives 0. The check below
      // allows 254 because the reciprocal mean may fall one short.
      if (white) {
        for (const Plane<uint8_t> plane : {yuv.plane(0), yuv.plane(1), bgr.plane(0)}) FillPlane(plane, 255);
      }
      const TwoPlanes small_yuv(r.width, r.height);
      ASSERT_EQ(InputPrep_DownscaleYUV420Area(yuv.get(), &small_yuv.image), kOk);
      EXPECT_EQ(small_yuv.bytes, test::NaiveTwoPlaneBoxes(*yuv, r.width, r.height)) << r;
      EXPECT_TRUE(!white || std::ranges::min(small_yuv.bytes) >= 254) << "stripes in " << r;

      // An odd source width adds a column, which for 27 gives a destination as wide as the source,
      // so the BGR kernel must accept equal widths.
      const TestImage small_bgr(kBgr24, r.width + r.source_width % 2, r.height, 1);
      ASSERT_EQ(InputPrep_DownscaleBGRArea(*bgr, *small_bgr), kOk);
      EXPECT_EQ(test::Pixels(*small_bgr), test::NaiveBgrBoxes(bgr.plane(0), small_bgr->width, r.height)) << r;
    }
  }
}

TEST(Boxes, TheReciprocalFallsShortInWholeGroupsOnly) {
  const TestImage ones(kNv21, 132, 20);
  FillPlane(ones.plane(0), 1);
  // Twelve columns make one group of eight and a tail. In the group 110 times the float reciprocal
  // of 110 truncates to 0, while the tail's integer division gives 1. Only luma was filled, so
  // only luma bytes are compared.
  const TwoPlanes resized(12, 2);  // the first boxes hold 11 x 10 pixels
  ASSERT_EQ(InputPrep_DownscaleYUV420Area(ones.get(), &resized.image), kOk);
  EXPECT_EQ(Bytes(resized.bytes.begin(), resized.bytes.begin() + 11),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
}

TEST(Boxes, RefusalsAndEmptyBoxes) {
  const TestImage yuv = TestImage::Noise(kNv21, 8, 8);
  // Both sides must get strictly smaller and the height must be even. The negative pair still
  // allocates, since (-2) * (-2) * 3 / 2 is 6 bytes, so the refusal comes from the kernel.
  for (const auto& [width, height] : {std::pair{8, 4}, {4, 8}, {4, 3}, {-2, -2}}) {
    const TwoPlanes resized(width, height);
    EXPECT_EQ(InputPrep_DownscaleYUV420Area(yuv.get(), &resized.image), kKernelRefused)
        << width << " x " << height;
  }
  const TwoPlanes odd(5, 4);  // its last column has no pair of its own
  ASSERT_EQ(InputPrep_DownscaleYUV420Area(yuv.get(), &odd.image), kOk);
  const Bytes expected = test::NaiveTwoPlaneBoxes(*yuv, 5, 4);  // chroma rows of 4 bytes, packed
  EXPECT_EQ(Bytes(odd.bytes.begin(), odd.bytes.begin() + 20), Bytes(expected.begin(), expected.begin() + 20));
  // Destination chroma rows start 5 bytes apart, at 20 and 25, but the expected ones are packed,
  // at 20 and 24. The fifth byte of each destination row belongs to no pair and is left out of the
  // comparison.
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(Bytes(odd.bytes.begin() + 20 + 5 * row, odd.bytes.begin() + 24 + 5 * row),
              Bytes(expected.begin() + 20 + 4 * row, expected.begin() + 24 + 4 * row));
  }
  const TwoPlanes resized(4, 4);
  // An NV12 source is refused for this NV21 destination, though the sizes would fit.
  EXPECT_EQ(InputPrep_DownscaleYUV420Area(TestImage(kNv12, 8, 8).get(), &resized.image), kKernelRefused);
  EXPECT_EQ(InputPrep_DownscaleYUV420Area(nullptr, &resized.image), kKernelNullPointer);

  const TestImage bgr = TestImage::Noise(kBgr24, 6, 2);
  EXPECT_EQ(InputPrep_DownscaleBGRArea(*bgr, *TestImage(kBgr24, 7, 2)), kKernelRefused);
  // BGR may grow in height but not in width. From 2 rows to 3 the edges are 1, 1, 2, 2, so the
  // first and third rows have empty boxes and must come out as 0.
  const TestImage taller(kBgr24, 6, 3);
  ASSERT_EQ(InputPrep_DownscaleBGRArea(*bgr, *taller), kOk);
  EXPECT_EQ(test::Pixels(*taller), test::NaiveBgrBoxes(bgr.plane(0), 6, 3));
}

TEST(Resizer, EveryMethodWithEveryNumberOfChannels) {
  // The cases reach each branch of the reference: halving, whole ratios of 3 x 3 and 2 x 3, equal
  // size, fractional shrinking on both sides or on one (41 to 40), and growth on one side or both.
  // Halving needs the run over channels, since two channels round differently there.
  constexpr Resize kCases[] = {{74, 6, 37, 3},   {27, 12, 9, 4}, {20, 6, 10, 2},  {9, 5, 9, 5},
                               {100, 23, 30, 7}, {41, 8, 40, 8}, {10, 10, 15, 5}, {2, 1, 4, 1},
                               {7, 5, 23, 17},   {30, 3, 11, 8}};
  for (const Resize r : kCases) {
    for (int channels = 1; channels <= 4; ++channels) {
      // A gray image `channels` times as wide stands in for interleaved pixels, so one image
      // format covers all four channel counts.
      const TestImage source = TestImage::Noise(kGray, r.source_width * channels, r.source_height, 3);
      const TestImage resized(kGray, r.width * channels, r.height, 2);
      ASSERT_EQ(Resizer_Resize(source.plane(0), resized.plane(0), channels), kOk);
      EXPECT_EQ(test::Pixels(*resized), test::NaiveAreaResize(source.plane(0), channels, r.width, r.height))
          << r << " x " << channels;
      EXPECT_TRUE(resized.PaddingIntact());
    }
  }
}

}  // namespace
}  // namespace zeltora::input_prep
