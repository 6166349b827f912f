// What the benchmarks of single CPU layers share: their data, and how each iteration runs the layer alone.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "harness/bench.h"
#include "netwriter/layers/convolution.h"
#include "support/nn/harness.h"

namespace zeltora::nn {

// Digits, which keep every sum far from saturating; a bias of 1 for each output, and for floats a ReLU.
template <class T>
struct LayerData {
  static constexpr bool kBytes = sizeof(T) == 1;

  LayerData(const Dims& input, const Dims& weights, int outputs)
      : x(input, random.Ints<T>(ElementCount(input), 0, 9)),
        w(weights, random.Ints<T>(ElementCount(weights), 0, 9)),
        bias(outputs, 1) {}

  writer::ConvOptions options() const {
    return {.bias = writer::PerChannel(bias),
            .activation = kBytes ? FusedActivation::kNone : FusedActivation::kRelu};
  }

  test::Random random{1};
  test::Dense<T> x, w;
  std::vector<std::conditional_t<sizeof(T) == 1, int32_t, float>> bias;
};

// Runs the network once; then each iteration calls the Forward of `layer` and nothing else.
template <class T>
bench::Iteration ForwardEach(writer::NetWriter& net, writer::Value layer, const test::Dense<T>& x) {
  net.Output(layer);
  auto run = std::make_shared<test::LoadedNet>(net);
  bench::Require(!Failed(run->Run(x)), "run");
  return [run, layer] { bench::Require(!Failed(run->Forward(layer)), "forward"); };
}

// A float32 and a uint8 case of one layer; `Prepare<T>()` makes the iteration.
template <class Prepare>
void AddBothTypes(const std::string& name, const bench::Work& work, double float_target, double byte_target,
                  Prepare prepare) {
  bench::Add({name + ", float32", work, bench::UnitsPerInstruction(float_target)},
             [prepare] { return prepare.template operator()<float>(); });
  bench::Add({name + ", uint8", work, bench::UnitsPerInstruction(byte_target)},
             [prepare] { return prepare.template operator()<uint8_t>(); });
}

}  // namespace zeltora::nn
