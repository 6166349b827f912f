#include <memory>
#include <string>

#include "harness/bench.h"
#include "netwriter/layers/convolution.h"
#include "nn/cpu/common/weight_layouts.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

struct Layer {
  const char* name;
  int channels, input_size, kernel, stride;
  LayoutCode layout;  // kConvWeights: depthwise
  double float_target, byte_target;

  bool depthwise() const { return layout == LayoutCode::kConvWeights; }
  Dims input() const { return {1, channels, input_size, input_size}; }
  Dims weights() const { return {channels, depthwise() ? 1 : channels, kernel, kernel}; }
};

constexpr Layer kLayers[] = {
    {"1x1 64 to 64", 64, 56, 1, 1, WeightLayoutCode::kCached1x1, 2.8, 2.8},
    {"3x3 32 to 32", 32, 56, 3, 1, WeightLayoutCode::kCached3x3s1, 2.8, 2.8},
    {"3x3 stride 2 from 56x56", 32, 56, 3, 2, WeightLayoutCode::kCached3x3s2, 2.8, 2.8},
    {"3x3 stride 2 to 56x56", 32, 112, 3, 2, WeightLayoutCode::kCached3x3s2, 2.8, 2.8},
    {"3x3 Winograd 32 to 32", 32, 56, 3, 1, WeightLayoutCode::kCachedWinograd, 3.5, 3.5},
    {"depthwise 3x3", 32, 56, 3, 1, LayoutCode::kConvWeights, 1.3, 1.0},
    {"depthwise 3x3 stride 2 to 56x56", 32, 112, 3, 2, LayoutCode::kConvWeights, 1.3, 1.0},
};

// With a bias, the usual border, and for floats a ReLU.
template <class T>
bench::Iteration Prepare(const Layer& layer) {
  constexpr bool kBytes = sizeof(T) == 1;
  test::Random random(1);
  const test::Dense<T> x(layer.input(), random.Ints<T>(ElementCount(layer.input()), 0, 9));
  const test::Dense<T> w(layer.weights(), random.Ints<T>(ElementCount(layer.weights()), 0, 9));
  const std::vector<std::conditional_t<kBytes, int32_t, float>> bias(layer.channels, 1);

  writer::NetWriter net;
  const writer::Value y =
      Conv(net.Input(x.dims, kBytes ? writer::Quantized(0.1f, 3) : writer::TensorFormat{}),
           w.AsConstant({0.01f, 4}),
           {.stride = layer.stride,
            .pads = writer::Pads::Around(layer.kernel / 2),
            .group = layer.depthwise() ? layer.channels : 1,
            .bias = writer::PerChannel(bias),
            .activation = kBytes ? FusedActivation::kNone : FusedActivation::kRelu})
          .RunWith(OpCode::kCpuConvCachedOpt)
          .PackWeightsAs(layer.layout);
  net.Output(y);
  auto run = std::make_shared<test::LoadedNet>(net);
  bench::Require(!Failed(run->Run(x)), "run");
  return [run, y] { bench::Require(!Failed(run->Forward(y)), "forward"); };
}

const bench::Registration kCases([] {
  for (const Layer& layer : kLayers) {
    const double size = layer.input_size / layer.stride;
    const bench::Work work = {size * size * ElementCount(layer.weights()), "multiply-add"};
    const std::string name = std::string("cached conv/") + layer.name;
    bench::Add({name + ", float32", work, bench::UnitsPerInstruction(layer.float_target)},
               [&] { return Prepare<float>(layer); });
    bench::Add({name + ", uint8", work, bench::UnitsPerInstruction(layer.byte_target)},
               [&] { return Prepare<uint8_t>(layer); });
  }
});

}  // namespace
}  // namespace zeltora::nn
