// The CPU's Conv: three everyday layers, and every kernel beside the plain path on the same layer.
#include <memory>
#include <string>
#include <vector>

#include "harness/bench.h"
#include "nn/cpu/conv/plain_float.h"
#include "nn/cpu/conv/plain_quant.h"
#include "support/nn/conv_layers.h"

namespace zeltora {
namespace {

using test::ConvLayer;
using test::ConvWindow;

constexpr int kSide = 56;

// As many channels in as out, and kSide x kSide outputs.
struct Shape {
  ConvWindow window;
  int channels;
  int pad = 0;

  bench::Work work() const {
    // Multiply-adds for one output value: 3x3 over 32 channels takes 288, and a depthwise 3x3
    // takes 9 whatever the number of channels.
    const double filter = window.rows * window.columns * (window.depthwise ? 1 : channels);
    return {filter * channels * kSide * kSide, "multiply-add"};
  }

  template <class T>
  std::shared_ptr<ConvLayer<T>> Load() const {
    // The input is sized for an output without a border. At stride 1, which the padded cases name,
    // a pad adds 2 * pad to each side, so asking for 54 with a pad of 1 gives 56 outputs again.
    auto layer = std::make_shared<ConvLayer<T>>(
        window, window.InputFor({1, channels, kSide - 2 * pad, kSide - 2 * pad}), channels);
    // Options have to be in place before Load builds the layer from them.
    layer->options.pads = nn::writer::Pads::Around(pad);
    layer->Load();
    return layer;
  }
};

template <class T>
void AddForward(const std::string& name, const Shape& shape, bench::Target target) {
  // Loading happens in the prepare step, so only Forward is measured. The iteration owns the layer
  // and keeps it alive between calls.
  bench::Add({name, shape.work(), target}, [shape] {
    return [layer = shape.Load<T>()] { bench::Require(!Failed(layer->Forward()), "forward"); };
  });
}

// The operator would choose the kernel, so these call the plain paths themselves.
bench::Iteration PlainPath(std::shared_ptr<ConvLayer<float>> layer) {
  return [layer] {
    const nn::Node node = layer->run->node(layer->y());
    const auto shape = nn::conv::LayerShape::Of(node);
    const int inputs = shape.group_inputs(), outputs = shape.group_outputs();
    // This path takes one group at a time, so the views and the weights are cut to match.
    for (int group = 0; group < shape.groups; ++group) {
      // Weights lie filter after filter in order of output channel. With 8 groups of one channel
      // and 3x3 filters, group 3 reads channel 3 and starts at weight 3 * 1 * 9 = 27.
      const nn::conv::FloatJob job = {
          nn::ViewOf<const float>(node.input()).item(0).Channels(group * inputs, inputs),
          nn::ViewOf<float>(node.output()).item(0).Channels(group * outputs, outputs),
          node.constant_data<float>() + group * outputs * shape.filter_size()};
      bench::Require(!Failed(nn::mf_Kivo_Conv_C_FL({job, shape.vertical, shape.horizontal})), "plain path");
    }
  };
}

// Node, shape and scratch matrix are made once here, so neither lookup nor allocation is measured.
// The iteration captures `layer` without naming it in its body, because the node refers to the
// network that the layer owns.
bench::Iteration PlainPath(std::shared_ptr<ConvLayer<uint8_t>> layer) {
  const nn::Node node = layer->run->node(layer->y());
  const auto shape = nn::conv::LayerShape::Of(node);
  const auto matrix = std::make_shared<std::vector<uint8_t>>(ColumnMatrixBytes(shape));
  return [layer, node, shape, matrix] {
    // The job takes these three by address, so they must outlive the call below.
    const int32_t multiplier = 1 << 30, shift = 38, zero_point = 124;
    ConvolveColumns(shape, {},
                    {nn::ViewOf<const uint8_t>(node.input()).item(0),
                     nn::ViewOf<uint8_t>(node.output()).item(0),
                     node.constant_data<uint8_t>(),
                     {nullptr, &multiplier, &shift, &zero_point}},
                    matrix->data());
  };
}

template <class T>
void AddKernels(const std::string& prefix, const std::vector<ConvWindow>& windows) {
  for (const ConvWindow& window : windows) {
    // The work grows with the window's area and the square of the channels. Halving the channels
    // above 9 taps keeps big windows affordable: 5x5 with 4 costs 400 multiply-adds for an output
    // position, 3x3 with 8 costs 576.
    const Shape shape = {window, window.rows * window.columns > 9 ? 4 : 8};
    const std::string plain = prefix + window.name + " plain";
    // The type of the loaded layer selects the PlainPath overload.
    bench::Add({plain, shape.work()}, [shape] { return PlainPath(shape.Load<T>()); });
    // The target refers to the plain case by name, so both must use the same string. A kernel may
    // spend at most a third of the plain path's instructions.
    AddForward<T>(prefix + window.name + " kernel", shape, bench::TimesInstructionsOf(plain, 1.0 / 3));
  }
}

const bench::Registration kCases([] {
  // 64 * 64 * 56 * 56 is 12,845,056 multiply-adds, so 2.8 for an instruction allows 4,587,520
  // instructions. The third value in a shape is the pad, which a 1x1 window does not need.
  AddForward<float>("conv/float layer 1x1, 64 to 64", {"1x1s1", 64}, bench::UnitsPerInstruction(2.8));
  AddForward<float>("conv/float layer 3x3, 32 to 32", {"3x3s1", 32, 1}, bench::UnitsPerInstruction(2.5));
  AddForward<float>("conv/float layer 3x3 depthwise, 64", {"DW3x3s1", 64, 1},
                    bench::UnitsPerInstruction(1.2));
  AddForward<uint8_t>("conv/uint8 layer 1x1, 64 to 64", {"1x1s1", 64}, bench::UnitsPerInstruction(2.6));
  AddForward<uint8_t>("conv/uint8 layer 3x3, 32 to 32", {"3x3s1", 32, 1}, bench::UnitsPerInstruction(2.6));
  AddForward<uint8_t>("conv/uint8 layer 3x3 depthwise, 64", {"DW3x3s1", 64, 1},
                      bench::UnitsPerInstruction(1.0));
  AddKernels<float>("conv/float ", test::kFloatConvKernels);
  AddKernels<uint8_t>("conv/uint8 ", test::kQuantConvKernels);
});

}  // namespace
}  // namespace zeltora
