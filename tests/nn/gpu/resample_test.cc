/*
 * Checks the GPU layers that resize, repeat or sample a tensor, and three-dimensional pooling,
 * against references worked out on the CPU. Each test writes a small net, builds the expected
 * tensor with Generate and hands both to ExpectOnGpu, in most cases with the kernel's name;
 * settings without a kernel are checked by status alone. Grid sampling has the longest reference:
 * SampleAt turns a coordinate into an input position, folds or clamps it as the padding mode asks,
 * then blends or picks the neighbours. Dims lists depth last, while the index callbacks take it
 * before the row.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/ops/resample.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

TEST(GpuResampling, ResizeNearestRoundsAsItsSamplingSays) {
  const Floats in = RandomSample({2, 3, 7, 11});
  const struct {
    NearestSampling sampling;
    int32_t height, width;
  } kCases[] = {
      {NearestSampling::kFloor, 15, 23},
      {NearestSampling::kAlignCorners, 12, 5},
      {NearestSampling{2}, 3, 30},  // corner-aligned like 1
      {NearestSampling::kAlignCorners, 9, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    NetWriter net;
    net.Output(AddLayer(LayerCode::kResizeNearestNeighbor, {{net.Input(in.dims)}},
                        [&](ResizeNearestLayerParams& resize) {
                          resize.sampling = c.sampling;
                          resize.out_h = c.height;
                          resize.out_w = c.width;
                        }));
    const bool aligned = c.sampling != NearestSampling::kFloor;
    // From 7 rows to 12 with aligned corners the scale is 6/11, so output row 5 lies at 2.73 and
    // reads row 3. From 7 to 15 with kFloor, row 14 lies at 6.53 and reads row 6. The arithmetic
    // is in float, since a position close to a whole number or a half can fall on the other side
    // in double.
    const auto source = [&](int index, int from, int to) {
      const float scale = aligned && to >= 2 ? (from - 1.0f) / (to - 1.0f) : 1.0f * from / to;
      const float at = scale * static_cast<float>(index);
      // The lower bound needs no clamp, as the index and the scale are never negative.
      return std::min(static_cast<int>(aligned ? std::trunc(at + 0.5f) : std::floor(at)), from - 1);
    };
    ExpectOnGpu(net, {in},
                {Generate({2, 3, c.height, c.width},
                          [&](int n, int ch, int, int y, int x) {
                            return in.at(n, ch, source(y, 7, c.height), source(x, 11, c.width));
                          })},
                {"resize_nearest"});
  }
}

TEST(GpuResampling, UpSampleRepeatsBlocksOfTwo) {
  const Floats in = RandomSample(kAwkward);
  NetWriter net;
  net.Output(AddLayer(LayerCode::kUpSample, {{net.Input(in.dims)}}, [](UpSampleLayerParams& upsample) {
    upsample.multiplier = 0.5f;
    upsample.factor = 2;
  }));
  // Rows 12 and 13 of the output both read input row 6, the last of 7. The multiplier scales each
  // copy, so a kernel that left it out would give twice the expected values.
  ExpectOnGpu(net, {in},
              {Generate({2, 3, 14, 20},
                        [&](int n, int c, int, int y, int x) { return 0.5f * in.at(n, c, y / 2, x / 2); })},
              {"upsample_2x2"});

  const Floats volume = RandomSample(kAwkwardVolume);
  NetWriter net3d;
  net3d.Output(
      AddLayer(LayerCode::kUpSample3d, {{net3d.Input(volume.dims)}}, [](UpSample3dLayerParams& upsample) {
        upsample.factor_d = upsample.factor_h = upsample.factor_w = 2;
      }));
  // The extents are height 10, width 12 and depth 6, as Dims lists them, though the callback
  // receives d first.
  ExpectOnGpu(net3d, {volume},
              {Generate({2, 3, 10, 12, 6}, [&](int n, int c, int d, int y,
                                               int x) { return volume.at(n, c, d / 2, y / 2, x / 2); })},
              {"upsample3d_2x2x2"});

  // Other factors have no kernel.
  NetWriter by_four;
  by_four.Output(AddLayer(LayerCode::kUpSample, {{by_four.Input(kAwkward)}},
                          [](UpSampleLayerParams& upsample) { upsample.factor = 4; }));
  EXPECT_EQ(StatusOnGpu(by_four), KivoStatus::kNoBackend);
  // Doubling height and width but not depth is refused as well: the volume kernel above doubles
  // all three.
  NetWriter uneven;
  uneven.Output(
      AddLayer(LayerCode::kUpSample3d, {{uneven.Input(kAwkwardVolume)}}, [](UpSample3dLayerParams& upsample) {
        upsample.factor_d = 1;
        upsample.factor_h = upsample.factor_w = 2;
      }));
  EXPECT_EQ(StatusOnGpu(uneven), KivoStatus::kNoBackend);
}

// The input position of normalised coordinate g along an axis of `size`.
double Unnormalised(double g, int size, bool align_corners) {
  // For size 10, g = 1 gives 9 with aligned corners, the centre of the last element, and 9.5
  // without, its outer edge. Both give 4.5 for g = 0.
  return align_corners ? (g + 1) / 2 * (size - 1) : ((g + 1) * size - 1) / 2;
}

// Folds a position back into the axis by counting how many whole spans it lies from the low edge:
// an even count runs forwards, an odd one backwards. For size 7 without aligned corners, 7.2 is
// 7.7 from -0.5, one turn with 0.7 left, and lands on 5.8. With aligned corners the size has to be
// above 1, or the span is zero.
double Reflected(double at, int size, bool align_corners) {
  const double low = align_corners ? 0 : -0.5, span = align_corners ? size - 1 : size;
  const double distance = std::abs(at - low);
  const double turns = std::floor(distance / span), rest = distance - turns * span;
  return static_cast<int64_t>(turns) % 2 == 0 ? low + rest : low + span - rest;
}

struct GridCase {
  ResizeMode interpolation;
  GridPadding padding;
  bool align_corners;
};

// Samples `in` at grid coordinates (x, y and, of `axes` 3, z), each from -1 to 1, as the case says.
double SampleAt(const Floats& in, int n, int c, std::array<double, 3> g, int axes, const GridCase& grid) {
  const std::array<int, 3> sizes = {in.dims.w, in.dims.h, in.dims.d};
  std::array<double, 3> at{};
  for (int k = 0; k < axes; ++k) {
    at[k] = Unnormalised(g[k], sizes[k], grid.align_corners);
    if (grid.padding == GridPadding::kReflect) at[k] = Reflected(at[k], sizes[k], grid.align_corners);
    // Runs after the reflection, which without aligned corners can still leave a position up to
    // half an element outside. For kZeros the position stays as it is, so that the neighbours
    // beyond the edge can add their zeros.
    if (grid.padding != GridPadding::kZeros) at[k] = std::clamp(at[k], 0.0, sizes[k] - 1.0);
  }
  const auto value = [&](int x, int y, int z) {
    const bool inside = x >= 0 && x < sizes[0] && y >= 0 && y < sizes[1] && z >= 0 && z < sizes[2];
    return inside ? double{in.at(n, c, z, y, x)} : 0.0;
  };
  // In the default rounding mode nearbyint takes halves to the even neighbour: 0.5 reads element 0
  // and 1.5 reads element 2.
  if (grid.interpolation == ResizeMode::kNearest)
    return value(std::nearbyint(at[0]), std::nearbyint(at[1]), std::nearbyint(at[2]));
  double sum = 0;
  const std::array<double, 3> low = {std::floor(at[0]), std::floor(at[1]), std::floor(at[2])};
  // The bits of `corner` choose the upper neighbour per axis, so corner 5 steps along x and z.
  // With two axes the z position stays 0, its fraction is 0, and the four corners that step along
  // z get no weight.
  for (int corner = 0; corner < 8; ++corner) {
    double weight = 1;
    std::array<int, 3> p{};
    for (int k = 0; k < 3; ++k) {
      const int step = corner >> k & 1;
      const double fraction = at[k] - low[k];
      weight *= step ? fraction : 1 - fraction;
      p[k] = static_cast<int>(low[k]) + step;
    }
    if (weight != 0) sum += weight * value(p[0], p[1], p[2]);
  }
  return sum;
}

TEST(GpuResampling, GridSampleInterpolatesAtTheGridsCoordinates) {
  Random random;
  const GridCase kCases[] = {
      {ResizeMode::kBilinear, GridPadding::kZeros, false},
      {ResizeMode::kBilinear, GridPadding::kBorder, true},
      {ResizeMode::kBilinear, GridPadding::kReflect, false},
      {ResizeMode::kNearest, GridPadding::kZeros, true},
      {ResizeMode::kNearest, GridPadding::kReflect, true},
  };
  for (const bool volume : {false, true}) {
    const Floats in = volume ? RandomSample(kAwkwardVolume) : RandomSample(kAwkward);
    // Output 9 x 5 (x 2 deep); coordinates reach past the input.
    const Dims grid_dims = volume ? Dims{2, 2, 9, 3, 5} : Dims{2, 5, 9, 2};
    // Steps of 1/64, which float16 storage keeps.
    const Floats grid =
        Map(RandomFloats(random, grid_dims, -1.3f, 1.3f), [](double g) { return std::round(g * 64) / 64; });
    const Dims out = volume ? Dims{2, 3, 5, 9, 2} : Dims{2, 3, 5, 9};
    for (const GridCase& c : kCases) {
      SCOPED_TRACE(testing::Message()
                   << (volume ? "5-D" : "4-D") << ", interpolation " << static_cast<int>(c.interpolation)
                   << ", padding " << static_cast<int>(c.padding) << ", corners " << c.align_corners);
      const auto options = [&](GridSampleLayerParams& sample) {
        sample.interpolation = c.interpolation;
        sample.padding = c.padding;
        sample.align_corners = c.align_corners;
      };
      NetWriter net;
      net.Output(AddLayer(LayerCode::kGridSample, {{net.Input(in.dims), net.Input(grid_dims)}}, options));
      const Floats expected = Generate(out, [&](int n, int ch, int d, int y, int x) {
        // The coordinates lie on the grid's last logical axis, in the order x, y, z. In 4-D the
        // output row therefore sits on the grid's channel axis and the column on its height. In
        // 5-D channels hold the output depth, the grid's depth holds the row and its height the
        // column, which is why {2, 2, 9, 3, 5} has 3 as its width.
        const std::array<double, 3> g =
            volume ? std::array<double, 3>{grid.at(n, d, y, x, 0), grid.at(n, d, y, x, 1),
                                           grid.at(n, d, y, x, 2)}
                   : std::array<double, 3>{grid.at(n, y, x, 0), grid.at(n, y, x, 1), 0};
        return SampleAt(in, n, ch, g, volume ? 3 : 2, c);
      });
      ExpectOnGpu(net, {in, grid}, {expected}, {volume ? "grid_sample_5d" : "grid_sample_4d"});

      // A grid among the constants samples alike.
      NetWriter fixed;
      fixed.Output(AddLayer(LayerCode::kGridSample, {{fixed.Input(in.dims)}, {grid.AsConstant()}}, options));
      // The expected values are those of the net above; only the place of the grid differs.
      ExpectOnGpu(fixed, {in}, {expected});
    }
  }
}

TEST(GpuResampling, Pooling3dRunsGloballyAndNamesItsWindows) {
  const Floats in = RandomSample(kAwkwardVolume);
  // Pads only the leading side of each axis. The window of 2 stays set for the global cases too,
  // whose references nevertheless span the whole volume.
  const auto pooling = [&](PoolingMethod method, bool global, int32_t pad) {
    auto net = std::make_unique<NetWriter>();
    net->Output(AddLayer(LayerCode::kPooling3d, {{net->Input(in.dims)}}, [&](Pooling3dLayerParams& p) {
      p.pad_mode = PadMode::kExplicit;
      p.method = method;
      p.global = global;
      p.kernel_d = p.kernel_h = p.kernel_w = 2;
      p.stride_d = p.stride_h = p.stride_w = global ? 8 : 2;  // one global window, even with pads
      p.pad_front = p.pad_top = p.pad_left = pad;
    }));
    return net;
  };
  for (const PoolingMethod method : {PoolingMethod::kMax, PoolingMethod::kAverage}) {
    const bool maximum = method == PoolingMethod::kMax;
    SCOPED_TRACE(maximum ? "max" : "ave");
    const Floats expected = Generate({2, 3, 1, 1}, [&](int n, int c, int, int, int) {
      double result = maximum ? -INFINITY : 0;
      // Visits height 5, width 6 and depth 3, which are the 90 values that the mean divides by.
      ForEachIndex({1, 1, 5, 6, 3}, [&](int, int, int d, int y, int x) {
        result = maximum ? std::max(result, double{in.at(n, c, d, y, x)}) : result + in.at(n, c, d, y, x);
      });
      return maximum ? result : result / 90;
    });
    ExpectOnGpu(*pooling(method, true, 0), {in}, {expected},
                {maximum ? "global_pooling_max" : "global_pooling_ave"});
    // The same window of 2, when it is not global, is refused.
    EXPECT_EQ(StatusOnGpu(*pooling(method, false, 0)), KivoStatus::kNoBackend);
  }
  // The padding kernel is made, and bound, but a global mean reads the input itself.
  ExpectOnGpu(
      *pooling(PoolingMethod::kAverage, true, 1), {in},
      {Generate({2, 3, 1, 1}, [&](int n, int c, int, int, int) {
        double sum = 0;
        ForEachIndex({1, 1, 5, 6, 3}, [&](int, int, int d, int y, int x) { sum += in.at(n, c, d, y, x); });
        return sum / 90;
      })});
  // The padded tensor keeps the size that it came with.
  SavedNet saved = pooling(PoolingMethod::kAverage, true, 1)->Save(GpuTarget(), Guarded());
  // Finds the pooling node by going back from the net's output node to the producer of its input.
  // It returns a reference into the image, so the edit below changes the saved net itself.
  const auto padded_of = [](NetImage image) -> TensorRecord& {
    const Node output(image, image.items(image.header().nodes.outputs).front());
    return Node(image, output.input().producer).env<gpu::Pooling3dEnv>().padded.tensor;
  };
  // Comes before the pitch and dims are recorded, so that they describe the edited tensor and a
  // layout worked out afresh on loading can be told from the shipped one.
  padded_of(NetImage(saved.image.data())).align.n += 8;
  const Dims shipped_dims = padded_of(NetImage(saved.image.data())).dims;
  const int32_t shipped_pitch = padded_of(NetImage(saved.image.data())).row_pitch();
  GpuNet run(saved);
  ASSERT_EQ(run.Run(in), KivoStatus::kOk);
  EXPECT_EQ(padded_of(run.image()).row_pitch(), shipped_pitch);
  EXPECT_EQ(padded_of(run.image()).dims.get(), shipped_dims);
  // Repeated edges, for max pooling, have no kernel.
  EXPECT_EQ(StatusOnGpu(*pooling(PoolingMethod::kMax, true, 1)), KivoStatus::kNoBackend);
}

}  // namespace
}  // namespace zeltora::nn::writer
