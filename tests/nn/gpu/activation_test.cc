/*
 * Runs elementwise layers on the GPU and compares the results with the same functions computed on
 * the CPU. A test draws its input with Sample, writes a one-layer network and hands ExpectOnGpu
 * the input, the expected output and a kernel name. The PReLU test also edits a saved network
 * before running it, and the clamp test ends with a network that must be refused.
 */
#include <algorithm>
#include <cmath>

#include "nn/gpu/gpu_fixture.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

// The slope and bound tables below hold three values and are indexed by channel, so kAwkward must
// not have more than three channels.
Floats Sample(float low = -8, float high = 8) {
  Random random;
  return RandomFloats(random, kAwkward, low, high);
}

TEST(GpuActivation, FunctionsWithoutParameters) {
  const struct {
    LayerCode layer;
    const char* kernel;
    double (*function)(double);
  } kCases[] = {
      {LayerCode::kRelu, "relu", [](double x) { return std::max(x, 0.0); }},
      {LayerCode::kRelu6, "relu", [](double x) { return std::clamp(x, 0.0, 6.0); }},
      {LayerCode::kSigmoid, "sigmoid", [](double x) { return 1 / (1 + std::exp(-x)); }},
      {LayerCode::kTanh, "tanh", [](double x) { return std::tanh(x); }},
      {LayerCode::kHardSwish, "hardswish", [](double x) { return x * std::clamp(x + 3, 0.0, 6.0) / 6; }},
      {LayerCode::kSoftPlus, "softplus", [](double x) { return std::log(1 + std::exp(x)); }},
  };
  Floats x = Sample();
  // e^200 is beyond float32 but not double, so the references stay finite: softplus expects 200
  // and sigmoid 1.
  x.values[0] = 200;  // its exponential overflows
  x.values[1] = -200;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kernel);
    NetWriter net;
    net.Output(AddLayer(c.layer, {{net.Input(x.dims)}}));
    ExpectOnGpu(net, {x}, {Map(x, c.function)}, {c.kernel});
  }
}

TEST(GpuActivation, Elu) {
  const Floats x = Sample();
  NetWriter net;
  // With an alpha of 1, a kernel that ignored the parameter would still pass.
  net.Output(AddLayer(LayerCode::kElu, {{net.Input(x.dims)}}, [](EluLayerParams& elu) { elu.alpha = 0.7f; }));
  ExpectOnGpu(net, {x}, {Map(x, [](double v) { return v >= 0 ? v : 0.7 * (std::exp(v) - 1); })}, {"elu"});
}

TEST(GpuActivation, MathFunctions) {
  const struct {
    MathFunction code;
    // Keeps the input inside the function's domain: log starts above zero and sqrt at zero.
    float low;
    double (*function)(double);
  } kCases[] = {
      {MathFunction::kAbs, -3, [](double x) { return std::abs(x); }},
      {MathFunction::kExp, -3, [](double x) { return std::exp(x); }},
      {MathFunction::kLog, 0.1f, [](double x) { return std::log(x); }},
      {MathFunction::kSqrt, 0, [](double x) { return std::sqrt(x); }},
      {MathFunction::kNegate, -3, [](double x) { return -x; }},
      {MathFunction::kPow, -3, [](double x) { return x * x * x; }},
      {MathFunction::kReciprocal, -3, [](double x) { return 1 / x; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    const Floats x = Sample(c.low, 3);
    NetWriter net;
    net.Output(
        AddLayer(LayerCode::kMathFunction, {{net.Input(x.dims)}}, [&](MathFunctionLayerParams& params) {
          // The 3 is the exponent for kPow, matching x * x * x; the other references don't use it.
          // Negative bases are drawn too, so -2 must give -8.
          params = {c.code, 3.0f};
        }));
    ExpectOnGpu(net, {x}, {Map(x, c.function)}, {"math_function"});
  }
}

TEST(GpuActivation, PreluTakesASlopeForEachChannelOrOneForAll) {
  const Floats x = Sample();
  const std::vector<float> slopes = {0.25f, -0.5f, 2};
  NetWriter net;
  const Value y = AddLayer(LayerCode::kPrelu, {{net.Input(x.dims)}, {PerChannel(slopes)}});
  net.Output(y);
  // A step of 1 picks slopes[c] and a step of 0 picks slopes[0] throughout: in channel 1, -2
  // becomes 1 or -0.5.
  const auto expected = [&](int channel_step) {
    return Generate(x.dims, [&](int n, int c, int, int row, int column) {
      const float value = x.at(n, c, row, column);
      return value < 0 ? value * slopes[c * channel_step] : value;
    });
  };
  ExpectOnGpu(net, {x}, {expected(1)}, {"relu"});

  SavedNet saved = net.Save(GpuTarget());
  // Only the dims shrink, so the first slope, 0.25, has to serve all channels.
  SavedNode(saved, y).constant().dims.n = 1;
  GpuNet single(saved);
  ASSERT_EQ(single.Run(x), KivoStatus::kOk);
  EXPECT_EQ(Difference(single.Output<float>(), expected(0)), "");
}

TEST(GpuActivation, ClampTakesItsUpperBoundsFirst) {
  const Floats x = Sample();
  const std::vector<float> upper = {1, 2, 3};
  // std::clamp needs lower <= upper in every channel, which these pairs satisfy; channel 1 maps -5
  // to 0 and 5 to 2.
  const std::vector<float> lower = {-4, 0, 2.5f};
  NetWriter net;
  net.Output(AddLayer(LayerCode::kClamp, {{net.Input(x.dims)}, {PerChannel(upper), PerChannel(lower)}}));
  const Floats expected = Generate(x.dims, [&](int n, int c, int, int row, int column) {
    return std::clamp(x.at(n, c, row, column), lower[c], upper[c]);
  });
  ExpectOnGpu(net, {x}, {expected}, {"clamp"});

  // A single constant acts as both bounds, so the output is upper[c] whatever the input.
  NetWriter lone;
  lone.Output(AddLayer(LayerCode::kClamp, {{lone.Input(x.dims)}, {PerChannel(upper)}}));
  const Floats pinned = Generate(x.dims, [&](int, int c, int, int, int) { return upper[c]; });
  ExpectOnGpu(lone, {x}, {pinned}, {"clamp"});

  NetWriter unbounded;
  unbounded.Output(AddLayer(LayerCode::kClamp, {{unbounded.Input(x.dims)}}));
  EXPECT_EQ(StatusOnGpu(unbounded), KivoStatus::kBadArgument);
}

}  // namespace
}  // namespace zeltora::nn::writer
