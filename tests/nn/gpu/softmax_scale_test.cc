// Softmax, Scale and its twins, NormalizeNN and MaxSelectNorm.
#include <algorithm>
#include <cmath>

#include "netwriter/layers/elementwise.h"
#include "nn/gpu/gpu_fixture.h"
#include "nn/gpu/ops/softmax_scale.h"
#include "support/nn/conv_reference.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

double At(const Floats& x, const Dims& at) { return x.at(at.n, at.c, at.d, at.h, at.w); }

Floats Softmax(const Floats& x, int axis) {
  return Generate(x.dims, [&](int n, int c, int d, int y, int w) {
    const Dims at = {n, c, y, w, d};
    Dims along = at;
    double highest = -INFINITY, sum = 0;
    for (along[axis] = 0; along[axis] < x.dims[axis]; ++along[axis])
      highest = std::max(highest, At(x, along));
    for (along[axis] = 0; along[axis] < x.dims[axis]; ++along[axis]) sum += std::exp(At(x, along) - highest);
    return std::exp(At(x, at) - highest) / sum;
  });
}

Value WriteSoftmax(NetWriter& net, const Dims& dims, int axis) {
  const Value y =
      AddLayer(LayerCode::kSoftmax, {{net.Input(dims)}}, [&](SoftmaxLayerParams& p) { p.axis = axis; });
  net.Output(y);
  return y;
}

TEST(GpuSoftmax, AlongEachAxis) {
  const struct {
    Dims dims;
    int axis;
    const char* kernel;
  } kCases[] = {
      {kAwkward, 1, "softmax_axis_c"},
      {kAwkwardVolume, 1, "softmax_axis_c"},
      {kAwkward, 2, "softmax_axis_h"},
      {kAwkward, 3, "softmax_axis_w"},
      {{1, 2, 3, 92}, 3, "softmax_axis_w"},
      {{1, 2, 3, 93}, 3, "softmax_axis_w_reduce"},
      {{2, 1, 2, 1030}, 3, "softmax_axis_w_reduce"},
  };
  Random random;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.dims) + " along " + std::to_string(c.axis));
    const Floats x = RandomFloats(random, c.dims, -6, 6);
    NetWriter net;
    WriteSoftmax(net, c.dims, c.axis);
    ExpectOnGpu(net, {x}, {Softmax(x, c.axis)}, {c.kernel, 1e-5, 2e-3});
  }
}

TEST(GpuSoftmax, SharesWideRowsAmongAGroup) {
  const struct {
    int32_t width;
    gpu::SoftmaxWidthMode mode;
    uint32_t group;
  } kCases[] = {{92, gpu::SoftmaxWidthMode::kPerItem, 0},
                {93, gpu::SoftmaxWidthMode::kGrouped, 16},
                {600, gpu::SoftmaxWidthMode::kGrouped, 128}};
  for (const auto& c : kCases) {
    NetWriter net;
    const Value y = WriteSoftmax(net, {1, 1, 2, c.width}, 3);
    GpuNet run(net);
    ASSERT_EQ(run.Run(Floats({1, 1, 2, c.width})), KivoStatus::kOk);
    const auto& env = run.node(y).env<gpu::SoftmaxEnv>();
    EXPECT_EQ(env.settings.width_mode.get(), c.mode) << c.width;
    EXPECT_EQ(env.kernel.local_size[0].get(), c.group) << c.width;
  }
  NetWriter other_axis;
  WriteSoftmax(other_axis, kAwkward, 0);
  EXPECT_EQ(StatusOnGpu(other_axis), KivoStatus::kBadArgument);
}

struct ScaleCase {
  Dims constants;  // of the scales and the biases: per channel, or the input's own
  FusedActivation activation = FusedActivation::kNone;
  OpCode op = OpCode::kGpuScale;
};

TEST(GpuScale, ScalesByChannelOrElementAndActivates) {
  constexpr Dims kPerChannel = {.n = kAwkward.c};
  const ScaleCase kCases[] = {
      {kPerChannel},
      {kPerChannel, FusedActivation::kPrelu},
      {kPerChannel, FusedActivation::kRelu6},
      {kAwkward},
      {kAwkward, FusedActivation::kRelu},
      {kPerChannel, FusedActivation::kNone, OpCode::kGpuScale2BD},
      {kPerChannel, FusedActivation::kPrelu, OpCode::kGpuScale337},
  };
  Random random;
  const Floats x = SmallInts(random, kAwkward, -8, 8);
  for (const ScaleCase& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.constants) + ", activation " + std::to_string(int(c.activation)) +
                 ", op " + std::to_string(int(c.op)));
    const Floats scales = SmallInts(random, c.constants, -3, 3),
                 biases = SmallInts(random, c.constants, -3, 3);
    const std::vector<float> slopes = random.Ints<float>(x.dims.c, -2, 2);
    const bool per_channel = c.constants.n == kAwkward.c && c.constants.c == 1;
    NetWriter net;
    const auto as_constant = [&](const Floats& t) {
      return per_channel ? PerChannel(t.values) : t.AsConstant();
    };
    net.Output(
        Scale(net.Input(x.dims), as_constant(scales), as_constant(biases), {c.activation, PerChannel(slopes)})
            .RunWith(c.op));
    const Floats expected = Generate(x.dims, [&](int n, int ch, int d, int y, int w) {
      const double s = per_channel ? scales.values[ch] : scales.at(n, ch, d, y, w);
      const double b = per_channel ? biases.values[ch] : biases.at(n, ch, d, y, w);
      return Activate(x.at(n, ch, d, y, w) * s + b, c.activation, slopes[ch]);
    });
    ExpectOnGpu(net, {x}, {expected}, {"scale", 0, 0});
  }
}

TEST(GpuScale, OneConstantServesAsScaleAndBias) {
  Random random;
  const Floats x = SmallInts(random, kAwkward);
  const std::vector<float> values = {2, -1, 3};
  const Floats expected = Generate(
      x.dims, [&](int n, int c, int, int h, int w) { return x.at(n, c, h, w) * values[c] + values[c]; });
  for (const OpCode op : {OpCode::kGpuScale, OpCode::kGpuScale2BD}) {
    NetWriter net;
    net.Output(AddLayer(LayerCode::kScale, {{net.Input(x.dims)}, {PerChannel(values)}}).RunWith(op));
    ExpectOnGpu(net, {x}, {expected}, {"scale", 0, 0});
  }
}

TEST(GpuNormalizeNn, DividesByTheNormAcrossChannels) {
  Random random;
  for (const Dims& dims : {kAwkward, kAwkwardVolume}) {
    const Floats x = RandomFloats(random, dims, -2, 2);
    NetWriter net;
    net.Output(AddLayer(LayerCode::kNormalizeNn, {{net.Input(dims)}},
                        [](NormalizeNnLayerParams& p) { p.epsilon = 0.25f; }));
    const Floats expected = Generate(dims, [&](int n, int c, int d, int y, int w) {
      double squares = 0;
      for (int k = 0; k < dims.c; ++k) squares += double{x.at(n, k, d, y, w)} * x.at(n, k, d, y, w);
      return x.at(n, c, d, y, w) / std::sqrt(0.25 + squares);
    });
    ExpectOnGpu(net, {x}, {expected}, {"normalizenn_axis_c"});
  }
}

TEST(GpuMaxSelectNorm, KeepsWhatPassesTheThresholdAndNormalisesItsSum) {
  Random random;
  const Floats x = RandomFloats(random, kAwkward, 0, 4);
  NetWriter net;
  net.Output(AddLayer(LayerCode::kMaxSelectNorm, {{net.Input(x.dims)}}, [](MaxSelectNormLayerParams& p) {
    p.epsilon = 0.5f;
    p.threshold = 0.3f;
  }));
  const auto selected = [&](int n, int c, int y, int w) {
    double highest = 0;
    for (int k = 0; k < x.dims.c; ++k) highest = std::max<double>(highest, x.at(n, k, y, w));
    const double ratio = x.at(n, c, y, w) / (0.5 + highest);
    return ratio > 0.3 ? ratio : 0.0;
  };
  const Floats expected = Generate(x.dims, [&](int n, int c, int, int y, int w) {
    double sum = 0;
    for (int k = 0; k < x.dims.c; ++k) sum += selected(n, k, y, w);
    return selected(n, c, y, w) / (0.5 + sum);
  });
  ExpectOnGpu(net, {x}, {expected}, {"max_select_norm_step0"});
}

}  // namespace
}  // namespace zeltora::nn::writer
