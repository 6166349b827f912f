/*
 * Measures a 3D convolution on the CPU in float and in uint8, with weights packed in the layout
 * its table row names. Each row becomes a network with one input and one Conv3d, and both element
 * types share one target.
 */
#include <string>

#include "netwriter/layers/convolution.h"
#include "nn/cpu/common/weight_layouts.h"
#include "nn_layer_case.h"

namespace zeltora::nn {
namespace {

struct Layer {
  const char* name;
  int channels, depth, size;
  LayoutCode layout;
  double target;

  // Depth is the last of the dimensions here, after both sides, although the layout is called
  // kNcdhw.
  Dims input() const { return {1, channels, size, size, depth}; }
  Dims weights() const { return {channels, channels, 3, 3, 3}; }
};

constexpr Layer kLayers[] = {
    {"3x3x3 blocks 16 to 16, depth 8", 16, 8, 56, WeightLayoutCode::kConv3dBlocks, 2.2},
};

// With pads of 1.
template <class T>
bench::Iteration Prepare(const Layer& layer) {
  const LayerData<T> data(layer.input(), layer.weights(), layer.channels);
  writer::ConvOptions options = data.options();
  // A border of 1 makes up for what a 3x3x3 kernel takes off, so at stride 1 the output is as
  // large as the input, as the work below assumes.
  options.pads = writer::Pads::Around(1);
  writer::NetWriter net;
  const writer::Quantization scale = data.kBytes ? writer::Quantization{0.1f, 3} : writer::Quantization{};
  const writer::Value x = net.Input(data.x.dims, {writer::DataTypeOf<T>(), LayoutCode::kNcdhw, scale});
  const writer::Value y = Conv3d(x, data.w.AsConstant({0.01f, 4}), options).RunWith(OpCode::kCpuConv3d);
  return ForwardEach(net, y.PackWeightsAs(layer.layout), data.x);
}

const bench::Registration kCases([] {
  for (const Layer& layer : kLayers) {
    // The 56 * 56 * 8 = 25,088 positions each use all 6912 weights, which makes 173,408,256
    // multiply-adds.
    const double outputs = static_cast<double>(layer.size) * layer.size * layer.depth;
    const bench::Work work = {outputs * ElementCount(layer.weights()), "multiply-add"};
    AddBothTypes(std::string("conv3d/") + layer.name, work, layer.target, layer.target,
                 [layer]<class T>() { return Prepare<T>(layer); });
  }
});

}  // namespace
}  // namespace zeltora::nn
