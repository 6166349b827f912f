/*
 * Measures Conv layers run by the cached-convolution operator, in float and in uint8. Each row of
 * kLayers becomes a network with one input and one Conv, whose weights are packed in the layout
 * that the row names. The work is counted in multiply-adds, so layers of different shapes can be
 * compared.
 */
#include <string>

#include "netwriter/layers/convolution.h"
#include "nn/cpu/common/weight_layouts.h"
#include "nn_layer_case.h"

namespace zeltora::nn {
namespace {

struct Layer {
  const char* name;
  int channels, input_size, kernel, stride;
  LayoutCode layout;  // kConvWeights: depthwise
  double float_target, byte_target;

  bool depthwise() const { return layout == LayoutCode::kConvWeights; }
  Dims input() const { return {1, channels, input_size, input_size}; }
  // A depthwise filter sees a single input channel, so 32 channels of 3x3 need 32 * 1 * 9 = 288
  // weights instead of 9216.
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

// With the usual border.
template <class T>
bench::Iteration Prepare(const Layer& layer) {
  const LayerData<T> data(layer.input(), layer.weights(), layer.channels);
  writer::ConvOptions options = data.options();
  options.stride = layer.stride;
  // Half the kernel, rounded down, is 1 for 3x3 and 0 for 1x1. The output side is then input_size
  // / stride: 112 at stride 2 gives 56.
  options.pads = writer::Pads::Around(layer.kernel / 2);
  options.group = layer.depthwise() ? layer.channels : 1;
  writer::NetWriter net;
  const writer::Value x =
      net.Input(data.x.dims, data.kBytes ? writer::Quantized(0.1f, 3) : writer::TensorFormat{});
  // The operator and the weight layout are both fixed here, and they have to suit each other.
  const writer::Value y = Conv(x, data.w.AsConstant({0.01f, 4}), options).RunWith(OpCode::kCpuConvCachedOpt);
  return ForwardEach(net, y.PackWeightsAs(layer.layout), data.x);
}

const bench::Registration kCases([] {
  for (const Layer& layer : kLayers) {
    // An integer division, exact for each row of the table.
    const double size = layer.input_size / layer.stride;
    // Each output position uses every weight once. The 3x3 layer with 32 channels does 56 * 56 *
    // 9216 = 28,901,376 multiply-adds, and the depthwise one 56 * 56 * 288 = 903,168.
    const bench::Work work = {size * size * ElementCount(layer.weights()), "multiply-add"};
    AddBothTypes(std::string("cached conv/") + layer.name, work, layer.float_target, layer.byte_target,
                 [layer]<class T>() { return Prepare<T>(layer); });
  }
});

}  // namespace
}  // namespace zeltora::nn
