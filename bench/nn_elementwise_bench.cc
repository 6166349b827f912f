// The CPU's element-wise and pooling operators on 64 planes of 56 x 56.
#include <functional>
#include <memory>
#include <string>

#include "harness/bench.h"
#include "netwriter/layers/elementwise.h"
#include "netwriter/layers/pooling.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using bench::InstructionsPerUnit;
using writer::Value;
using Build = std::function<Value(Value, Value)>;

constexpr Dims kDims = {1, 64, 56, 56};

// Registers one layer as a network of its own. `shrink` is the factor by which the layer reduces
// each side, and it only corrects the count of outputs: 64 * 56 * 56 = 200,704 become 50,176 for
// 2. It must agree with the stride that `build` uses.
template <class T>
void AddLayerCase(const std::string& name, const Build& build, bench::Target target = {}, int shrink = 1) {
  const double outputs = static_cast<double>(ElementCount(kDims)) / (shrink * shrink);
  bench::Add({"nn_elementwise/" + name, {outputs, "output"}, target}, [build] {
    const writer::TensorFormat format = {writer::DataTypeOf<T>(), LayoutCode::kNchw, {0.05f, 128}};
    writer::NetWriter net;
    // Both inputs are declared even when `build` ignores the second, so one signature serves all
    // the layers.
    const Value a = net.Input(kDims, format), b = net.Input(kDims, format), y = build(a, b);
    net.Output(y);
    const auto run = std::make_shared<test::LoadedNet>(net);
    // Both inputs get the same small integers, which float and uint8 can represent alike. They are
    // written once, before the measured part.
    const test::Dense<T> x(kDims, test::Random().Ints<T>(ElementCount(kDims), 0, 9));
    run->Write(a, x);
    run->Write(b, x);
    return [run, y] { bench::Require(!Failed(run->Forward(y)), "forward"); };
  });
}

const bench::Registration kCases([] {
  const Build relu = [](Value a, Value) { return Relu(a); };
  const Build sum = [](Value a, Value b) { return writer::Eltwise(EltwiseMethod::kSum, {a, b}); };
  const Build sigmoid = [](Value a, Value) { return Sigmoid(a); };
  const Build max_2x2 = [](Value a, Value) { return Pooling(a); };
  // No stride is given here, so it is the default that has to match the shrink of 2 passed below.
  const Build average_3x3 = [](Value a, Value) {
    return Pooling(a, {.method = PoolingMethod::kAverage, .kernel = 3, .pad_mode = PadMode::kSame});
  };
  // The limit is for one output, so 1.2 allows about 240,800 instructions for the 200,704 outputs.
  AddLayerCase<float>("relu", relu, InstructionsPerUnit(1.2));
  AddLayerCase<float>("sum of two", sum, InstructionsPerUnit(1.2));
  AddLayerCase<float>("sigmoid", sigmoid, InstructionsPerUnit(8));
  AddLayerCase<float>("max pooling 2x2", max_2x2, InstructionsPerUnit(3), 2);
  // The empty target means no limit. It is spelled out only to reach the `shrink` argument after
  // it.
  AddLayerCase<float>("average pooling 3x3 stride 2", average_3x3, {}, 2);
  AddLayerCase<uint8_t>("uint8 sum of two", sum);
  AddLayerCase<uint8_t>("uint8 sigmoid", sigmoid);
  AddLayerCase<uint8_t>("uint8 max pooling 2x2", max_2x2, {}, 2);
  AddLayerCase<uint8_t>("uint8 average pooling 3x3 stride 2", average_3x3, {}, 2);
});

}  // namespace
}  // namespace zeltora::nn
