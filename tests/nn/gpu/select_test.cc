/*
 * Tests the layers that pick, rank or combine elements: arg-max and arg-min, top-k, the two
 * selects and reduction. The inputs for picking come from Ties, whose few distinct values make
 * equal candidates common, so the references also fix which of them wins. Each test builds its
 * reference by brute force and has ExpectOnGpu compare it and check the kernel's name; what no
 * kernel can do is checked by status.
 */
#include <algorithm>
#include <limits>
#include <numeric>

#include "nn/gpu/gpu_fixture.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

// Whole numbers in a small range, so that extremes tie.
Floats Ties(const Dims& dims) {
  Random random;
  return SmallInts(random, dims, -3, 3);
}

TEST(GpuSelection, ArgMaxAndArgMinFindTheFirstExtreme) {
  const Floats in = Ties(kAwkwardVolume);
  for (const bool maximum : {true, false}) {
    SCOPED_TRACE(maximum ? "maximum" : "minimum");
    // The comparison is strict, so a later equal value does not replace the one found first. With
    // >= or <= the last of several ties would win.
    const auto better = [maximum](float a, float b) { return maximum ? a > b : a < b; };
    const LayerCode layer = maximum ? LayerCode::kArgMax : LayerCode::kArgMin;
    const std::string name = maximum ? "argmax" : "argmin";

    NetWriter channels;
    channels.Output(AddLayer(layer, {{channels.Input(in.dims)}},
                             [](ArgLayerParams& arg) { arg.axes = ArgAxes::kChannels; }));
    const Floats channel = Generate({2, 1, 5, 6, 3}, [&](int n, int, int d, int y, int x) {
      int best = 0;
      for (int c = 1; c < in.dims.c; ++c)
        best = better(in.at(n, c, d, y, x), in.at(n, best, d, y, x)) ? c : best;
      return best;
    });
    ExpectOnGpu(channels, {in}, {channel}, {name + "_axis_c"});

    NetWriter volume;
    volume.Output(
        AddLayer(layer, {{volume.Input(in.dims)}}, [](ArgLayerParams& arg) { arg.axes = ArgAxes::kVolume; }));
    // The result has one row per channel, and its three columns hold depth, row and column of the
    // extreme, in that order.
    Floats place({2, 3, 1, 3}, 0.0f);
    for (int n = 0; n < 2; ++n) {
      for (int c = 0; c < 3; ++c) {
        std::array<int, 3> best = {0, 0, 0};
        ForEachIndex({1, 1, 5, 6, 3}, [&](int, int, int d, int y, int x) {
          // Starts from position 0, 0, 0 and moves only to a strictly better value, so among ties
          // the one that ForEachIndex visits first stays.
          if (better(in.at(n, c, d, y, x), in.at(n, c, best[0], best[1], best[2]))) best = {d, y, x};
        });
        for (int k = 0; k < 3; ++k) place.at(n, c, 0, k) = static_cast<float>(best[k]);
      }
    }
    ExpectOnGpu(volume, {in}, {place}, {name + "_axis_dhw"});
  }

  // Of the axes tried here, a search along the width alone is refused.
  NetWriter rows;
  rows.Output(AddLayer(LayerCode::kArgMax, {{rows.Input(kAwkward)}},
                       [](ArgLayerParams& arg) { arg.axes = ArgAxes::kWidth; }));
  EXPECT_EQ(StatusOnGpu(rows), KivoStatus::kBadArgument);
}

TEST(GpuSelection, TopKFindsTheLargestInOrderAlongAnyAxis) {
  // Along the batch axis there are just 3 elements, as many as k, so that case sorts the whole
  // axis.
  const Floats plane = Ties({3, 5, 7, 10});
  const Floats volume = Ties({2, 3, 5, 6, 6});
  const struct {
    const Floats& in;
    int32_t axis;
  } kCases[] = {{plane, kAxisN}, {plane, kAxisC}, {plane, kAxisH}, {plane, kAxisW}, {volume, kAxisD}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.axis);
    const Floats& in = c.in;
    const int32_t k = 3;
    NetWriter net;
    // The two empty formats give the layer two outputs: the values first, then their indices as
    // output 1. The expected tensors below have to follow this order.
    const Value values =
        AddLayer(LayerCode::kTopK, {{net.Input(in.dims)}, {}, {{}, {}}}, [&](TopKLayerParams& topk) {
          topk.axis = c.axis;
          topk.k = k;
        });
    net.Output(values);
    net.Output(values.output(1));
    Dims out = in.dims;
    out[c.axis] = k;
    Floats largest(out), indices(out);
    ForEachIndex(out, [&](int n, int ch, int d, int y, int x) {
      // Put in the order of Dims, depth last, so that c.axis can index it; the callback's own
      // order has depth third.
      const std::array<int, kRank> at = {n, ch, y, x, d};
      std::vector<int> order(in.dims[c.axis]);
      std::iota(order.begin(), order.end(), 0);
      // Reads the input on the line through this output position: every coordinate but the one
      // along c.axis is kept, and that one is replaced by i.
      const auto value = [&](int i) {
        std::array<int, kRank> p = at;
        p[c.axis] = i;
        return in.at(p[kAxisN], p[kAxisC], p[kAxisD], p[kAxisH], p[kAxisW]);
      };
      // Stability puts the lower index first among equal values: 1, 3, 3, 0 gives the order 1, 2,
      // 0. A plain sort could swap the two 3s, which would leave the values right and the indices
      // wrong.
      std::ranges::stable_sort(order, [&](int a, int b) { return value(a) > value(b); });
      // The output position along the axis is the rank wanted, 0 for the largest.
      largest.at(n, ch, d, y, x) = value(order[at[c.axis]]);
      indices.at(n, ch, d, y, x) = static_cast<float>(order[at[c.axis]]);
    });
    ExpectOnGpu(net, {in}, {largest, indices}, {"topk"});
  }
}

TEST(GpuSelection, MaxSelectAndEqualSelectMatchValues) {
  const Floats in = Ties(kAwkward);
  NetWriter mask;
  mask.Output(AddLayer(LayerCode::kMaxSelect, {{mask.Input(in.dims)}}));
  ExpectOnGpu(mask, {in},
              {Generate(in.dims,
                        [&](int n, int c, int, int y, int x) {
                          float largest = -std::numeric_limits<float>::infinity();
                          for (int other = 0; other < in.dims.c; ++other)
                            largest = std::max(largest, in.at(n, other, y, x));
                          // Each channel that reaches the maximum gets a 1, so with ties a
                          // position can have several.
                          return in.at(n, c, y, x) == largest ? 1 : 0;
                        })},
              {"max_select"});

  const Floats wanted = Ties(kAwkward);
  NetWriter equal;
  equal.Output(AddLayer(LayerCode::kEqualSelect, {{equal.Input(in.dims), equal.Input(in.dims)}}));
  ExpectOnGpu(equal, {in, wanted},
              {Generate(in.dims,
                        [&](int n, int c, int, int y, int x) {
                          // Passes the common value on, not a 1, so a match of two zeros looks the
                          // same as no match.
                          return in.at(n, c, y, x) == wanted.at(n, c, y, x) ? in.at(n, c, y, x) : 0.0f;
                        })},
              {"equal_select"});
}

TEST(GpuSelection, ReductionCombinesChannelsOrPlanes) {
  Random random;
  const Floats in = RandomFloats(random, {2, 5, 9, 13}, -4, 4);
  // Sums run in the kernels named for the mean, and reductions of a plane run in those of global
  // pooling, so the name alone does not tell the method.
  const struct {
    ReductionMethod method;
    bool channels;
    const char* kernel;
  } kCases[] = {
      {ReductionMethod::kMean, true, "reduce_mean_axis_c"},
      {ReductionMethod::kSum, true, "reduce_mean_axis_c"},
      {ReductionMethod::kMax, true, "reduce_max_axis_c"},
      {ReductionMethod::kMin, true, "reduce_min_axis_c"},
      {ReductionMethod::kMean, false, "global_pooling_ave"},
      {ReductionMethod::kSum, false, "global_pooling_ave"},
      {ReductionMethod::kMax, false, "global_pooling_max"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.kernel) + ", method " + std::to_string(static_cast<int>(c.method)));
    NetWriter net;
    net.Output(AddLayer(LayerCode::kReduction, {{net.Input(in.dims)}}, [&](ReductionLayerParams& reduction) {
      reduction.method = c.method;
      reduction.reduce_c = c.channels;
      // Either channels or both plane axes are reduced, never all three.
      reduction.reduce_h = reduction.reduce_w = !c.channels;
    }));
    const Dims out = c.channels ? Dims{2, 1, 9, 13} : Dims{2, 5, 1, 1};
    const Floats expected = Generate(out, [&](int n, int channel, int, int y, int x) {
      // Gathers what one output element covers: 5 values over the channels, or 9 x 13 = 117 over a
      // plane. They are held as double so that each branch of the switch returns the same type,
      // which the lambda's deduced return type requires.
      std::vector<double> values;
      ForEachIndex(in.dims, [&](int n2, int c2, int, int y2, int x2) {
        if (n2 == n && (c.channels ? y2 == y && x2 == x : c2 == channel))
          values.push_back(in.at(n2, c2, y2, x2));
      });
      const double sum = std::accumulate(values.begin(), values.end(), 0.0);
      switch (c.method) {
        case ReductionMethod::kMean:
          return sum / values.size();
        case ReductionMethod::kSum:
          return sum;
        case ReductionMethod::kMax:
          return *std::ranges::max_element(values);
        default:
          return *std::ranges::min_element(values);
      }
    });
    ExpectOnGpu(net, {in}, {expected}, {c.kernel});
  }

  // No kernel reduces a plane to its minimum, nor a single axis of it.
  const auto status = [&](ReductionMethod method, bool h, bool w) {
    NetWriter net;
    net.Output(AddLayer(LayerCode::kReduction, {{net.Input(in.dims)}}, [&](ReductionLayerParams& reduction) {
      reduction.method = method;
      reduction.reduce_h = h;
      reduction.reduce_w = w;
    }));
    return StatusOnGpu(net);
  };
  EXPECT_EQ(status(ReductionMethod::kMin, true, true), KivoStatus::kBadArgument);
  // A full plane is a supported extent, as the mean shows above, so it is the method value that is
  // refused here.
  EXPECT_EQ(status(ReductionMethod{2}, true, true), KivoStatus::kBadArgument);
  EXPECT_EQ(status(ReductionMethod::kMean, true, false), KivoStatus::kBadArgument);
  EXPECT_EQ(status(ReductionMethod::kMax, false, true), KivoStatus::kBadArgument);
}

}  // namespace
}  // namespace zeltora::nn::writer
