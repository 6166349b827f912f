// Small uint8 networks, written for the DSP and for the CPU from one graph, and a look at the remote calls
// that the stand-in logged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fastrpc/testing.h"
#include "netwriter/dsp/dsp_target.h"
#include "netwriter/layers/convolution.h"
#include "netwriter/layers/pooling.h"
#include "support/nn/harness.h"
#include "support/random.h"

namespace zeltora::test {

inline constexpr nn::writer::TensorFormat kBytes = nn::writer::Quantized(0.5f, 10);

// Convolution, bias and pooling, on batches of two.
inline void WriteConvNet(nn::writer::NetWriter& net) {
  using namespace nn::writer;
  Random random(7);
  const nn::Dims filters = {4, 3, 3, 3};
  const Value x = net.Input({.n = 2, .c = 3, .h = 9, .w = 21}, kBytes);
  const Value y =
      Conv(x, Constant(RandomBytes(random, filters).values, filters, nn::LayoutCode::kNchw, {0.02f, 128}),
           {.bias = PerChannel(random.Ints<int32_t>(4, -300, 300)), .output = {0.25f, 100}});
  net.Output(Pooling(y, {.kernel = 2, .stride = 2}));
}

// Input i is pooled into output i. One input with two outputs gives its maximum and its average.
inline void WritePooledNet(nn::writer::NetWriter& net, int inputs, int outputs) {
  using namespace nn::writer;
  std::vector<Value> xs;
  for (int i = 0; i < inputs; ++i) xs.push_back(net.Input({.c = 2, .h = 4, .w = 6 + i}, kBytes));
  for (int o = 0; o < outputs; ++o) {
    const nn::PoolingMethod method = o < inputs ? nn::PoolingMethod::kMax : nn::PoolingMethod::kAverage;
    net.Output(Pooling(xs[std::min(o, inputs - 1)], {.method = method}));
  }
}

// Random bytes for every input of the network.
inline std::vector<Dense<uint8_t>> InputsFor(const nn::writer::NetWriter& written, uint32_t seed = 3) {
  nn::writer::SavedNet saved = written.Save(nn::writer::CpuTarget());
  const nn::NetImage image(saved.image.data());
  std::vector<Dense<uint8_t>> inputs;
  Random random(seed);
  for (const nn::Ref<nn::NodeRecord> node : image.items(image.header().nodes.inputs)) {
    inputs.push_back(RandomBytes(random, nn::Node(image, node).params<nn::IoNodeParams>().dims.get()));
  }
  return inputs;
}

inline uint32_t MethodOf(const fastrpc_standin::LoggedCall& call) { return call.scalars >> 24; }

inline std::vector<uint32_t> MethodsCalled() {
  std::vector<uint32_t> methods;
  for (const fastrpc_standin::LoggedCall& call : fastrpc_standin::CallLog())
    methods.push_back(MethodOf(call));
  return methods;
}

// Word `index` of what a call sent as its scalars.
inline uint32_t SentWord(const fastrpc_standin::LoggedCall& call, size_t index) {
  uint32_t word = 0;
  std::memcpy(&word, call.scalars_in.data() + 4 * index, sizeof(word));
  return word;
}

}  // namespace zeltora::test
