/*
 * Checks the resizing kernels and the image steps by computing the expected samples again with
 * slow scalar formulas. Most kernel tests run through ForEachSizeAndSplit, so that one formula has
 * to hold whatever the size and the number of stripes. The formulas work on bytes and not on
 * pixels: with interleaved channels, a byte index divides into a pixel and a channel. The image
 * steps are checked with flat or copied pictures, and with poison that must survive where nothing
 * may be written.
 */
#include <cmath>
#include <tuple>

#include "bokeh/image_steps.h"
#include "bokeh/kernel_fixture.h"
#include "bokeh/kernels/downsample.h"
#include "bokeh/kernels/upsample.h"
#include "support/faults.h"

namespace zeltora::bokeh {
namespace {

// Adding 2 before the shift rounds halves up: 1, 2, 2 and 1 sum to 6, and 8 >> 2 gives 2 for the
// mean of 1.5.
int MeanOfFour(InPlane plane, int x, int next_x, int y, int next_y) {
  return (plane.at(x, y) + plane.at(next_x, y) + plane.at(x, next_y) + plane.at(next_x, next_y) + 2) >> 2;
}

int Halved(InPlane source, int channels, int byte, int y) {
  // The pixel index is doubled while the channel stays: with two channels, byte 5 is channel 1 of
  // pixel 2, so x is 2 * 2 * 2 + 1 = 9 and its neighbour is byte 11.
  const int x = byte / channels * 2 * channels + byte % channels;
  return MeanOfFour(source, x, x + channels, 2 * y, 2 * y + 1);
}

TEST(Downsample, GivesRoundedMeans) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    const TestPlane a = NoisePlane(size.Doubled(), 1), b = NoisePlane(size.Doubled(), 2);
    const TestPlane pairs = NoisePlane({4 * size.width, 2 * size.height});
    const TestPlane plane(size.width, size.height, 5), out(2 * size.width, size.height, 5);

    Bokeh_DownsamplePlane2x(stripes, a.view(), plane.view());
    ExpectPlane(plane, [&](int x, int y) { return Halved(a.view(), 1, x, y); });
    Bokeh_DownsamplePairs2x(stripes, pairs.view(), out.view());
    ExpectPlane(out, [&](int x, int y) { return Halved(pairs.view(), 2, x, y); });
    Bokeh_DownsamplePlanesToPairs2x(stripes, a.view(), b.view(), out.view());
    ExpectPlane(out, [&](int x, int y) { return Halved((x % 2 ? b : a).view(), 1, x / 2, y); });
    // This one takes the top left sample of each 2 x 2 block without averaging, and gets no
    // stripes: byte 5 of a row is column 4 of b.
    Bokeh_SamplePlanesToPairs2x(a.view(), b.view(), out.view());
    ExpectPlane(out, [&](int x, int y) { return (x % 2 ? b : a).view().at(x / 2 * 2, 2 * y); });
  });
}

// Bilinear with centres aligned, of one channel, in double precision.
double Bilinear(InPlane source, int channels, Size output, int byte, int y) {
  const int width = source.width / channels;
  // Pixel centres lie at half steps, hence the two shifts by 0.5. Going from 2 to 4 columns,
  // column 1 reads at 1.5 * 2 / 4 - 0.5 = 0.25, and column 0 would read at -0.25, which is clamped
  // to the edge.
  const double u = std::clamp((byte / channels + 0.5) * width / output.width - 0.5, 0.0, width - 1.0);
  const double v = std::clamp((y + 0.5) * source.height / output.height - 0.5, 0.0, source.height - 1.0);
  const auto along = [&](int row) {
    // Past the last column, Clamped may answer with the other channel of a pair. That does not
    // show, since u has no fraction there and the neighbour weighs nothing.
    const auto at = [&](int x) { return Clamped(source, x * channels + byte % channels, row); };
    return std::lerp(at(int(u)), at(int(u) + 1), u - int(u));
  };
  return std::lerp(along(int(v)), along(int(v) + 1), v - int(v));
}

TEST(Upsample, DoublesAPlaneBilinearlyAndRepeatsOddEdges) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    const TestPlane source = NoisePlane(size);
    for (const int odd : {0, 1}) {
      const Size even = size.Doubled();
      const TestPlane out(even.width + odd, even.height + odd, 5);
      Bokeh_UpsamplePlane2x(stripes, source.view(), out.view());
      ExpectPlane(out, [&](int x, int y) {
        // Doubling reads at quarter steps, so the products are whole sixteenths, exact in a
        // double, and a comparison without tolerance can hold. An odd last column or row is looked
        // up at the last position of the even size.
        return std::floor(
            Bilinear(source.view(), 1, even, std::min(x, even.width - 1), std::min(y, even.height - 1)) +
            0.5);
      });
    }
  });
}

TEST(Upsample, DoublesPairsFromTheirCornersAndRepeatsOddEdges) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    const TestPlane source = NoisePlane({2 * size.width, size.height});
    const auto doubled = [&](int channel, int x, int y) {
      // Even positions give back a source sample and odd ones lie midway to the next: x = 4 reads
      // columns 2 and 2, x = 5 reads 2 and 3. The pair index is clamped before the channel is
      // added, so the edge repeats the same channel.
      const auto column = [&](int at) { return 2 * std::min(at / 2, size.width - 1) + channel; };
      const auto row = [&](int at) { return std::min(at / 2, size.height - 1); };
      return MeanOfFour(source.view(), column(x), column(x + 1), row(y), row(y + 1));
    };
    for (const int odd : {0, 1}) {
      const int width = 2 * size.width + odd, height = 2 * size.height + odd;
      const TestPlane pairs(2 * width, height, 5), first(width, height, 1), second(width, height, 2);
      Bokeh_UpsamplePairs2x(stripes, source.view(), pairs.view());
      ExpectPlane(pairs, [&](int x, int y) { return doubled(x % 2, x / 2, y); });
      Bokeh_UpsamplePairsToPlanes2x(stripes, source.view(), first.view(), second.view());
      ExpectPlane(first, [&](int x, int y) { return doubled(0, x, y); });
      ExpectPlane(second, [&](int x, int y) { return doubled(1, x, y); });
    }
  });
}

TEST(Resize, PlacesTapsBetweenPixelCentres) {
  const auto tap = [](int position, int from, int to) {
    const ResizeTap found = Bokeh_ResizeTap(position, from, to);
    return std::pair{found.index, found.weight};
  };
  // Weights are in 128ths and belong to the sample after the index. From 4 to 2, position 0 reads
  // at 0.5 * 2 - 0.5 = 0.5, which is 64; from 2 to 4, position 2 reads at 2.5 / 2 - 0.5 = 0.75,
  // which is 96. Positions 0 and 3 of the second case fall outside and get weight 0.
  EXPECT_EQ(tap(0, 4, 2), std::pair(0, 64));
  EXPECT_EQ(tap(1, 4, 2), std::pair(2, 64));
  EXPECT_EQ(tap(0, 2, 4), std::pair(0, 0));
  EXPECT_EQ(tap(1, 2, 4), std::pair(0, 32));
  EXPECT_EQ(tap(2, 2, 4), std::pair(0, 96));
  EXPECT_EQ(tap(3, 2, 4), std::pair(1, 0));
}

// The two taps of each axis, with one rounding at the end.
int ByTaps(InPlane source, int channels, Size output, int byte, int y) {
  const ResizeTap column = Bokeh_ResizeTap(byte / channels, source.width / channels, output.width);
  const ResizeTap row = Bokeh_ResizeTap(y, source.height, output.height);
  const int x = column.index * channels + byte % channels;
  const auto along = [&](int at) {
    return (128 - column.weight) * Clamped(source, x, at) + column.weight * Clamped(source, x + channels, at);
  };
  // The weights of an axis add up to 128, so the total scale is 128 * 128 = 1 << 14, and 8192 is
  // half of it, for rounding.
  return ((128 - row.weight) * along(row.index) + row.weight * along(row.index + 1) + 8192) >> 14;
}

TEST(Resize, IsBilinearBetweenAnySizes) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size to) {
    for (const Size from : {Size{1, 1}, {5, 4}, {17, 5}, {31, 300}, {49, 38}, {200, 20}}) {
      for (const int channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "from " << from.width << " in " << channels << " channels");
        const TestPlane source = NoisePlane({from.width * channels, from.height});
        const TestPlane out(to.width * channels, to.height, 5);
        ResizeTable table;
        ASSERT_EQ(Bokeh_BuildResizeTable({}, from, channels, to, &table), kOk);
        Bokeh_ResizeByTable(stripes, source.view(), out.view(), table);
        ExpectPlane(out, [&](int x, int y) { return ByTaps(source.view(), channels, to, x, y); });
        ExpectPlane(
            out, [&](int x, int y) { return Bilinear(source.view(), channels, to, x, y); }, 2);

        // A table built again for the same sizes has to reuse its memory, without a request to the
        // host.
        const HostMemWatch watch;
        ASSERT_EQ(Bokeh_BuildResizeTable({}, from, channels, to, &table), kOk);
        EXPECT_EQ(watch.requests(), 0);
      }
    }
  });
}

TEST(ImageSteps, NeedNoTableToHalveDoubleOrCopy) {
  const TestImage flat(kNv21, 16, 12);
  // Flat planes, 70 and 71, pass through averaging and interpolation unchanged, so the way down
  // and up again can be compared exactly.
  for (const int plane : {0, 1}) FillPlane(flat.plane(plane), 70 + plane);
  const TestImage half(kNv21, 8, 6, 1), doubled(kNv21, 16, 12, 2), copy(kNv21, 16, 12, 3);
  std::vector<uint8_t> scratch(ScratchBytesPerStripe(16));
  const Stripes stripes = {.scratch = scratch.data()};

  Bokeh_ResizeWorkImage(stripes, *flat, *half, {});
  Bokeh_ResizePlaneUp(stripes, *half, *doubled, {});
  Bokeh_ResizeChromaUp(stripes, *half, *doubled, {});
  Bokeh_ResizeWorkImage(stripes, *doubled, *copy, {});
  EXPECT_EQ(Pixels(*copy), Pixels(*flat));

  // A planar source does not fit the interleaved destination, and the step leaves that as it was.
  Bokeh_ResizeWorkImage(stripes, *TestImage::Noise(kYv12, 16, 12), *copy, {});
  EXPECT_EQ(Pixels(*copy), Pixels(*flat));
}

// Every step copies at equal sizes, whatever the pitches; an odd width's chroma rows end with a pair that
// covers one column, and that is copied too.
TEST(ImageSteps, CopyEveryPlaneTheyResizeAtEqualSizes) {
  using Step = void (*)(const Stripes&, const PlanarImage&, const PlanarImage&);
  struct Case {
    const char* name;
    Step step;
    // These two tell which planes the step writes; a plane it does not write must keep its poison.
    bool luma;
    bool chroma;
  };
  const Case cases[] = {
      {"work image", [](auto& s, auto& a, auto& b) { Bokeh_ResizeWorkImage(s, a, b, {}); }, true, true},
      {"plane down", [](auto& s, auto& a, auto& b) { Bokeh_ResizePlaneDown(s, a, b, {}); }, true, true},
      {"plane up", [](auto& s, auto& a, auto& b) { Bokeh_ResizePlaneUp(s, a, b, {}); }, true, true},
      {"chroma up", [](auto& s, auto& a, auto& b) { Bokeh_ResizeChromaUp(s, a, b, {}); }, false, true},
  };
  const WorkerPoolPtr pool(WorkerPool_Create(nullptr, 3));
  for (const Case& c : cases) {
    for (const auto& [width, height, padding] : {std::tuple{15, 9, 3}, {16, 12, 0}, {33, 2, 1}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << width << " x " << height << " padded " << padding);
      const TestImage source = TestImage::Noise(kNv21, width, height, padding, 7);
      const TestImage destination(kNv21, width, height, padding + 2);
      c.step({.pool = pool.get()}, *source, *destination);
      for (const int plane : {0, 1}) {
        const bool copied = plane == 0 ? c.luma : c.chroma;
        const std::vector<uint8_t> expected =
            copied ? Samples(source.plane(plane))
                   : std::vector<uint8_t>(Samples(source.plane(plane)).size(), kPoison);
        EXPECT_EQ(Samples(destination.plane(plane)), expected) << "plane " << plane;
      }
      EXPECT_TRUE(destination.PaddingIntact());
    }
  }
}

// A main frame of a format the engine does not render leaves the half and quarter images untouched,
// whether it lacks the chroma planes (GRAY), has them at another size (I420 is YV12 with U and V swapped,
// I444 full-size) or packs its chroma with the luma (YUYV, BGR24).
TEST(ImageSteps, HalveOnlyTheFramesTheEngineRenders) {
  struct Case {
    PixelFormat format;
    bool halved;
  };
  const Case cases[] = {{kNv21, true},  {kNv12, true},  {kYv12, true},   {kI420, false},
                        {kGray, false}, {kYuyv, false}, {kBgr24, false}, {0x604, false}};
  std::vector<uint8_t> scratch(ScratchBytesPerStripe(16));
  const Stripes stripes = {.scratch = scratch.data()};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format);
    const TestImage main = TestImage::Noise(c.format, 16, 12, 1);
    const TestImage half(kNv21, 8, 6, 2), alone(kNv21, 8, 6, 2), quarter(kNv21, 4, 3, 3);
    Bokeh_MakeHalfImage(stripes, *main, *alone);
    Bokeh_MakeHalfAndQuarter(stripes, *main, *half, *quarter);
    for (const TestImage* image : {&alone, &half, &quarter}) {
      const std::vector<uint8_t> pixels = Pixels(**image);
      // A refused frame leaves nothing but poison. For the others, one sample that differs is
      // enough here; the kernel tests check the values.
      EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kPoison) == std::ssize(pixels), !c.halved);
      EXPECT_TRUE(image->PaddingIntact());
    }
  }
}

TEST(WorkImage, KeepsItsPlanesInOneBlock) {
  WorkImage pairs, planar;
  ASSERT_EQ(Bokeh_AllocImage({}, {6, 5}, kNv21, &pairs), kOk);
  // The luma takes 30 bytes and the pairs 12, two rows of 6, as the odd fifth row adds no chroma
  // row.
  EXPECT_EQ(pairs.block.size(), 42u);
  EXPECT_EQ(pairs.plane[1] - pairs.plane[0], 30);
  ASSERT_EQ(Bokeh_AllocImage({}, {6, 4}, kYv12, &planar), kOk);
  EXPECT_EQ(planar.block.size(), 36u);
  EXPECT_EQ(planar.plane[1] - planar.plane[0], 24);
  EXPECT_EQ(planar.plane[2] - planar.plane[0], 30);

  WorkImage packed, failed;
  EXPECT_EQ(Bokeh_AllocImage({}, {6, 4}, kBgr24, &packed), kOk);
  HostMemFailNth(1);
  EXPECT_EQ(Bokeh_AllocImage({}, {6, 4}, kGray, &failed), kOutOfMemory);
  HostMemFailNth(0);
  // A packed format reports success but gets no block, so kOk alone does not prove that there are
  // planes; the image itself has to be tested. Size and format are recorded in both cases.
  for (const WorkImage* image : {&packed, &failed}) {
    EXPECT_EQ(std::tuple(image->width, image->height, image->plane[0]), std::tuple(6, 4, nullptr));
    EXPECT_FALSE(*image);
  }
  EXPECT_EQ(std::pair(packed.format, failed.format), std::pair(kBgr24, kGray));
}

}  // namespace
}  // namespace zeltora::bokeh
