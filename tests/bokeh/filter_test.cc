/*
 * Compares each image filter with a plain formula for a single pixel, over many frame sizes and
 * ways to split the rows into stripes. ForEachSizeAndSplit supplies the sizes and stripes, the
 * filter runs on noise, and ExpectPlane checks the output against a function of x and y. The first
 * test covers the splitting that the filters rely on. Several filters also run in place, so their
 * inputs are made again from the same seed.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <numeric>

#include "bokeh/gauss_renderer.h"
#include "bokeh/kernel_fixture.h"
#include "bokeh/kernels/blend.h"
#include "bokeh/kernels/box_mean.h"
#include "bokeh/kernels/gauss.h"
#include "bokeh/kernels/lookup.h"
#include "bokeh/kernels/min_filter.h"

namespace zeltora::bokeh {
namespace {

using testing::ElementsAre;

template <class Visit>
void ForEachOffset(int radius, Visit visit) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) visit(dx, dy);
  }
}

TEST(Stripes, CoverEveryRowOnceAndAreNeverEmpty) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    for (const Split split : {kCappedSplit, kFixedEvenSplit, kPairedSplit, Split{.min_rows = 5}}) {
      // The counters are atomic because stripes may run on several threads at once.
      std::vector<std::atomic<int>> visits(size.height);
      ForEachStripe(stripes, split, size.height, [&](Stripe stripe) {
        // A frame with fewer rows than the minimum can only give a stripe of its full height, so
        // the demand is capped there.
        EXPECT_GE(stripe.end - stripe.first, std::clamp(split.min_rows, 1, size.height));
        EXPECT_FALSE(split.even && stripe.first % 2 != 0);
        for (int y = stripe.first; y < stripe.end; ++y) ++visits[y];
      });
      for (const auto& count : visits) EXPECT_EQ(count, 1);
    }
  });
}

TEST(BoxMean, IsTheWindowSumTimesItsReciprocal) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    const TestPlane source = NoisePlane(size), out(size.width, size.height, 5);
    FillPlane(source.view().Window(0, 0, size.width / 2, size.height / 2), 255);  // the largest sums
    for (int radius = 0; radius <= kMaxBoxRadius; ++radius) {
      Bokeh_BoxMean(stripes, source.view(), out.view(), radius);
      ExpectPlane(out, [&](int x, int y) {
        int sum = 0;
        ForEachOffset(radius, [&](int dx, int dy) { sum += Clamped(source.view(), x + dx, y + dy); });
        // The mean is the sum times a truncated reciprocal in 22-bit fixed point, plus one half.
        // With radius 1 and all pixels 255, 2295 * 466033 + 2097152, shifted right by 22, gives
        // 255. The reciprocal is rounded down, so the product stays below 255 * 2^22 and fits in
        // an int.
        return (sum * (4194304 / ((2 * radius + 1) * (2 * radius + 1))) + 2097152) >> 22;
      });
    }
  });
}

TEST(MinFilter, IsTheLeastOfTheWindowThatTheCodeChooses) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    const TestPlane source = NoisePlane(size), out(size.width, size.height, 5);
    Bokeh_MinFilter(stripes, source.view(), out.view(), 0);
    // Code 0 writes nothing at all, not even a copy, so the output keeps its fill value. The other
    // codes are the radius, capped at 3.
    ExpectPlane(out, [](int, int) { return kPoison; });
    for (const int code : {1, 2, 3, 9}) {
      Bokeh_MinFilter(stripes, source.view(), out.view(), code);
      ExpectPlane(out, [&](int x, int y) {
        int least = 255;
        ForEachOffset(std::min(code, 3), [&](int dx, int dy) {
          least = std::min(least, Clamped(source.view(), x + dx, y + dy));
        });
        return least;
      });
    }
  });
}

TEST(Gauss, TapsAreCorrectedToSumTo256) {
  LumaTaps taps;
  // Rounding the taps one by one can miss 256, and then a flat area would change brightness. With
  // a sum of 256 in both directions the total is 65536, which the shift by 16 removes exactly.
  Bokeh_GaussianKernel(taps, 1.7f);
  EXPECT_THAT(taps, ElementsAre(4, 13, 30, 51, 60, 51, 30, 13, 4));
  Bokeh_GaussianKernel(taps, 1.1f);
  EXPECT_THAT(taps, ElementsAre(0, 2, 18, 61, 94, 61, 18, 2, 0));

  LevelKernels kernels;
  for (int level = 1; level <= 100; ++level) {
    kernels.SetLevel(level);
    EXPECT_EQ(std::accumulate(kernels.luma.begin(), kernels.luma.end(), 0), 256) << level;
    EXPECT_EQ(std::accumulate(kernels.chroma.begin(), kernels.chroma.end(), 0), 256) << level;
  }
}

TEST(Gauss, EqualsTheTwoDimensionalSumWithItsEdgeRules) {
  static constexpr LumaTaps kLuma = {4, 13, 30, 51, 60, 51, 30, 13, 4};
  static constexpr ChromaTaps kChroma = {18, 62, 96, 62, 18};
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    const TestPlane luma = NoisePlane(size), luma_out(size.width, size.height, 5);
    Bokeh_GaussLuma9(stripes, luma.view(), luma_out.view(), kLuma);
    ExpectPlane(luma_out, [&](int x, int y) {
      int sum = 32768;
      ForEachOffset(4, [&](int dx, int dy) {
        // A tap beyond the left or right edge reads the column of the pixel itself, not the edge
        // column: at x = 1, dx = -3 reads column 1. Rows are clamped to the edge as usual.
        const bool inside = x + dx >= 0 && x + dx < size.width;
        sum += kLuma[4 + dx] * kLuma[4 + dy] * Clamped(luma.view(), inside ? x + dx : x, y + dy);
      });
      return sum >> 16;
    });

    const TestPlane pairs = NoisePlane({2 * size.width, size.height}),
                    pairs_out(2 * size.width, size.height, 5);
    Bokeh_GaussChroma5(stripes, pairs.view(), pairs_out.view(), kChroma);
    ExpectPlane(pairs_out, [&](int x, int y) {
      int sum = 32768;
      ForEachOffset(2, [&](int dx, int dy) {
        // Chroma moves by whole pairs and clamps to the outermost pair, so the two channels never
        // mix: byte 5 with dx = -2 reads byte 1.
        const int byte = 2 * std::clamp(x / 2 + dx, 0, size.width - 1) + x % 2;
        sum += kChroma[2 + dx] * kChroma[2 + dy] * Clamped(pairs.view(), byte, y + dy);
      });
      return sum >> 16;
    });
  });
}

TEST(Lookup, MapsEveryByteThroughItsTable) {
  DepthTables tables{.focus = 100};
  std::ranges::copy(Random(5).Bytes(256), tables.radius.begin());
  std::ranges::copy(Random(6).Bytes(256), tables.sharpness.begin());
  ForEachSizeAndSplit([&](const Stripes& stripes, Size size) {
    const TestPlane source = NoisePlane(size), out(size.width, size.height, 5);
    const InPlane in = source.view();
    Bokeh_ApplyLut(stripes, in, out.view(), tables.radius);
    ExpectPlane(out, [&](int x, int y) { return tables.radius[in.at(x, y)]; });

    // The radii start with the same noise as the source, and Bokeh_Sharpness maps them in place.
    const TestPlane weights(size.width, size.height, 1), radii = NoisePlane(size);
    // Weights rise above 1 from a luma of 246: 250 weighs 10 and 255 weighs 20.
    const auto highlight = [&](int x, int y) { return std::max(2 * (in.at(x, y) - 245), 1); };
    Bokeh_HighlightWeights(stripes, in, weights.view());
    ExpectPlane(weights, highlight);

    FillPlane(weights.view(), 9);
    Bokeh_Sharpness(stripes, tables, radii.view(), out.view(), weights.view());
    ExpectPlane(radii, [&](int x, int y) { return tables.radius[in.at(x, y)]; });
    ExpectPlane(out, [&](int x, int y) { return tables.sharpness[in.at(x, y)]; });
    // At the focus depth or nearer the weight is reset to 1, which takes away a highlight's extra
    // weight there; farther pixels keep theirs.
    ExpectPlane(weights, [&](int x, int y) { return in.at(x, y) <= 100 ? 1 : 9; });
  });
}

TEST(Blend, MixesByFactorAndByAlpha) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    const TestPlane first = NoisePlane(size, 1), second = NoisePlane(size, 2);
    const InPlane a = first.view(), b = second.view();
    // The factor becomes a whole number of 128ths: 0.3 * 128 = 38.4 gives 38.
    for (const auto& [factor, steps] : {std::pair{0.0f, 0}, {0.3f, 38}, {1.0f, 128}}) {
      const TestPlane current = NoisePlane(size, 1);
      const int share = steps;
      Bokeh_TemporalBlend(stripes, current.view(), b, factor);
      ExpectPlane(current,
                  [&](int x, int y) { return (share * a.at(x, y) + (128 - share) * b.at(x, y) + 64) >> 7; });
    }

    const TestPlane alpha = NoisePlane({size.width, 2 * size.height}, 3), out = NoisePlane(size, 1);
    const auto mixed = [&](int x, int y, int share) {
      // The shares add up to 255 but the sum is divided by 256, so two white pixels mix to (65025
      // + 128) >> 8 = 254.
      return (share * b.at(x, y) + (255 - share) * a.at(x, y) + 128) >> 8;
    };
    Bokeh_CompositeLuma(stripes, out.view(), b, out.view(), alpha.view());
    ExpectPlane(out, [&](int x, int y) { return mixed(x, y, alpha.view().at(x, y)); });
    Bokeh_CompositeChroma(stripes, a, b, out.view(), alpha.view());
    // Alpha has the size of the luma, so a chroma pair reads it at its even column and doubled
    // row.
    ExpectPlane(out, [&](int x, int y) { return mixed(x, y, alpha.view().at(x / 2 * 2, 2 * y)); });
  });
}

TEST(MaskedCopy, CopiesOnlyCompleteBlocksOnItsSideOfTheThreshold) {
  ForEachSizeAndSplit([](const Stripes& stripes, Size size) {
    // One mask value governs a block of 2 x 2 pixels. The extra column and row have no mask value,
    // get -1 here, and so must stay unwritten.
    const Size odd = {2 * size.width + 1, 2 * size.height + 1};
    const TestPlane source = NoisePlane(odd), mask = NoisePlane(size, 2);
    const auto expect_copied = [&](auto copy, uint8_t threshold, int low, int high) {
      const TestPlane out(odd.width, odd.height, 5);
      copy(stripes, source.view(), mask.view(), threshold, out.view());
      ExpectPlane(out, [&](int x, int y) {
        const int value = x / 2 < size.width && y / 2 < size.height ? mask.view().at(x / 2, y / 2) : -1;
        return value >= low && value <= high ? source.view().at(x, y) : kPoison;
      });
    };
    expect_copied(Bokeh_CopyMaskedLuma, 255, 255, 255);
    expect_copied(Bokeh_CopyMaskedLuma, 100, 100, 255);
    expect_copied(Bokeh_CopyMaskedLumaBelow, 100, 0, 100);
    // The threshold itself counts on both sides, and for the lower side 0 acts like 1.
    expect_copied(Bokeh_CopyMaskedLumaBelow, 0, 0, 1);
  });
}

}  // namespace
}  // namespace zeltora::bokeh
