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
  int channels, depth, size;
  LayoutCode layout;
  double target;

  Dims input() const { return {1, channels, size, size, depth}; }
  Dims weights() const { return {channels, channels, 3, 3, 3}; }
};

constexpr Layer kLayers[] = {
    {"3x3x3 blocks 16 to 16, depth 8", 16, 8, 56, WeightLayoutCode::kConv3dBlocks, 2.2},
};

// With a bias, pads of 1, and for floats a ReLU.
template <class T>
bench::Iteration Prepare(const Layer& layer) {
  constexpr bool kBytes = sizeof(T) == 1;
  test::Random random(1);
  const test::Dense<T> x(layer.input(), random.Ints<T>(ElementCount(layer.input()), 0, 9));
  const test::Dense<T> w(layer.weights(), random.Ints<T>(ElementCount(layer.weights()), 0, 9));
  const std::vector<std::conditional_t<kBytes, int32_t, float>> bias(layer.channels, 1);

  writer::NetWriter net;
  const writer::Value y =
      Conv3d(net.Input(x.dims, {writer::DataTypeOf<T>(), LayoutCode::kNcdhw,
                                kBytes ? writer::Quantization{0.1f, 3} : writer::Quantization{}}),
             w.AsConstant({0.01f, 4}),
             {.pads = writer::Pads::Around(1),
              .bias = writer::PerChannel(bias),
              .activation = kBytes ? FusedActivation::kNone : FusedActivation::kRelu})
          .RunWith(OpCode::kCpuConv3d)
          .PackWeightsAs(layer.layout);
  net.Output(y);
  auto run = std::make_shared<test::LoadedNet>(net);
  bench::Require(!Failed(run->Run(x)), "run");
  return [run, y] { bench::Require(!Failed(run->Forward(y)), "forward"); };
}

const bench::Registration kCases([] {
  for (const Layer& layer : kLayers) {
    const double outputs = static_cast<double>(layer.size) * layer.size * layer.depth;
    const bench::Work work = {outputs * ElementCount(layer.weights()), "multiply-add"};
    const std::string name = std::string("conv3d/") + layer.name;
    bench::Add({name + ", float32", work, bench::UnitsPerInstruction(layer.target)},
               [&] { return Prepare<float>(layer); });
    bench::Add({name + ", uint8", work, bench::UnitsPerInstruction(layer.target)},
               [&] { return Prepare<uint8_t>(layer); });
  }
});

}  // namespace
}  // namespace zeltora::nn
