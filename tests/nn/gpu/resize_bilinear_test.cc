/*
 * Compares the bilinear resize kernel with a direct sum over the plane, in which
 * ResizeCase::Source gives the input position of an output index and a tent weights the rows and
 * columns around it.
 */
#include <algorithm>
#include <cmath>

#include "nn/gpu/gpu_fixture.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

struct ResizeCase {
  int32_t height, width;
  bool align_corners, half_pixel;

  // From 7 to 14 with half_pixel, index 0 lies at -0.25 and is clamped to 0. Without the clamp the
  // tent weights at an edge would not add up to 1. An output of 1 avoids the division by `to` - 1.
  double Source(int index, int from, int to) const {
    const double scale = align_corners && to > 1 ? (from - 1.0) / (to - 1) : 1.0 * from / to;
    return std::clamp(half_pixel ? (index + 0.5) * scale - 0.5 : index * scale, 0.0, from - 1.0);
  }
};

TEST(GpuResizeBilinear, AgreesWithATentFilter) {
  Random random;
  const Floats in = RandomFloats(random, {2, 3, 7, 29});
  const ResizeCase kCases[] = {
      {14, 58, false, true}, {15, 61, true, false}, {9, 40, false, false},
      {5, 19, false, true},  {2, 6, true, false},   {1, 1, true, false},
  };
  for (const ResizeCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    NetWriter net;
    net.Output(
        AddLayer(LayerCode::kResizeBilinear, {{net.Input(in.dims)}}, [&](ResizeBilinearLayerParams& params) {
          params = {c.align_corners, c.half_pixel, c.height, c.width};
        }));
    const Floats expected = Generate({2, 3, c.height, c.width}, [&](int n, int channel, int, int y, int x) {
      // At 2.25, rows 2 and 3 weigh 0.75 and 0.25, the others nothing.
      const auto tent = [](double distance) { return std::max(0.0, 1 - std::abs(distance)); };
      double sum = 0;
      ForEachIndex({1, 1, in.dims.h, in.dims.w}, [&](int, int, int, int row, int column) {
        sum += in.at(n, channel, row, column) * tent(row - c.Source(y, in.dims.h, c.height)) *
               tent(column - c.Source(x, in.dims.w, c.width));
      });
      return sum;
    });
    ExpectOnGpu(net, {in}, {expected}, {"resize_bilinear"});
  }
}

}  // namespace
}  // namespace zeltora::nn::writer
