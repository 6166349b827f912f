// The CPU's layout operators on 64 planes of 56 x 56.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/bench.h"
#include "netwriter/layers/layout.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using bench::InstructionsPerUnit;
using writer::Value;

// The shape every case must produce, so all of them count the same work: 64 x 56 x 56 = 200,704
// outputs.
constexpr Dims kDims = {1, 64, 56, 56};

// `inputs` of `in` each; the output has kDims.
template <class T>
void AddLayerCase(const std::string& name, Dims in, int inputs,
                  const std::function<Value(std::vector<Value>)>& build, bench::Target target = {}) {
  bench::Case description;
  description.name = "nn_layout/" + name;
  description.work = {static_cast<double>(ElementCount(kDims)), "output"};
  description.target = std::move(target);
  // Captures copies of what the setup needs, since it may run after this function has returned.
  bench::Add(std::move(description), [build, in, inputs] {
    const writer::TensorFormat format = {writer::DataTypeOf<T>(), LayoutCode::kNchw, {0.05f, 128}};
    writer::NetWriter net;
    std::vector<Value> values;
    // The values keep the order of their creation, which is the order in which `build` sees them.
    for (int i = 0; i < inputs; ++i) values.push_back(net.Input(in, format));
    const Value y = build(values);
    // Guards the work figure above: a layer of another output shape would be measured against a
    // wrong count.
    bench::Require(y.dims() == kDims, "the output's dims");
    net.Output(y);
    const auto run = std::make_shared<test::LoadedNet>(net);
    // A default-constructed generator and the range 0 to 9 serve both types; for uint8 these are
    // the raw codes, before scale and zero point.
    const test::Dense<T> x(in, test::Random().Ints<T>(ElementCount(in), 0, 9));
    // All inputs receive the same data, once, before the timed iterations.
    for (const Value& value : values) run->Write(value, x);
    return [run, y] { bench::Require(!Failed(run->Forward(y)), "forward"); };
  });
}

const bench::Registration kCases([] {
  // Two inputs of 32 channels join into 64, and planes of 28 x 28 double to 56 x 56, so both
  // shapes lead to kDims.
  const Dims half_channels = {1, 32, 56, 56}, half_size = {1, 64, 28, 28};
  const auto concat = [](std::vector<Value> v) { return writer::Concat(v, kAxisC); };
  const auto doubling = [](std::vector<Value> v) { return ResizeBilinear(v[0], 56, 56); };
  const auto nearest = [](std::vector<Value> v) { return ResizeNearest(v[0], 56, 56); };
  const auto upsample = [](std::vector<Value> v) { return UpSample(v[0], 2); };
  // Swaps rows and columns; the planes are square, so the output still has kDims.
  const auto transpose = [](std::vector<Value> v) { return Transpose(v[0], {0, 1, 3, 2}); };
  const auto shuffle = [](std::vector<Value> v) { return ShuffleChannel(v[0], 4); };
  // Just some of the cases carry a limit; those without a target use the empty default.
  AddLayerCase<float>("concat of two along channels", half_channels, 2, concat, InstructionsPerUnit(0.4));
  AddLayerCase<float>("bilinear doubling", half_size, 1, doubling, InstructionsPerUnit(4));
  AddLayerCase<float>("nearest doubling", half_size, 1, nearest);
  AddLayerCase<float>("upsample 2x2", half_size, 1, upsample);
  AddLayerCase<float>("transpose of planes", kDims, 1, transpose);
  AddLayerCase<float>("shuffle of 4 groups", kDims, 1, shuffle);
  AddLayerCase<uint8_t>("uint8 concat of two along channels", half_channels, 2, concat);
  AddLayerCase<uint8_t>("uint8 bilinear doubling", half_size, 1, doubling);
});

}  // namespace
}  // namespace zeltora::nn
