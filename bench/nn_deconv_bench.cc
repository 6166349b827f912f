// The CPU's DeConv: every kernel beside the plain path on the same layer.
#include <memory>
#include <string>
#include <vector>

#include "harness/bench.h"
#include "nn/cpu/deconv/deconv_shape.h"
#include "nn/cpu/deconv/plain.h"
#include "support/nn/deconv_layers.h"

namespace zeltora {
namespace {

using test::ConvWindow;
using test::DeconvLayer;

constexpr int kSide = 28;  // of the input
constexpr uint8_t kZeroPoint = 124;

struct Shape {
  ConvWindow window;
  int channels;

  bench::Work work() const {
    // Deconvolution spreads each input element over a whole window, so the work follows from the
    // input's side: 3x3 with 8 channels makes 9 * 64 * 28 * 28 = 451,584. The cast comes first so
    // that the product is not computed in int.
    return {static_cast<double>(window.rows) * window.columns * channels * channels * kSide * kSide,
            "multiply-add"};
  }

  template <class T>
  std::shared_ptr<DeconvLayer<T>> Load() const {
    // The input's size is fixed and the output's follows from the window, so a larger stride
    // enlarges the output but leaves the work as it is.
    auto layer = std::make_shared<DeconvLayer<T>>(window, nn::Dims{1, channels, kSide, kSide}, channels);
    layer->Load();
    return layer;
  }
};

// The operator would choose the kernel, so these call the plain paths themselves.
bench::Iteration PlainPath(std::shared_ptr<DeconvLayer<float>> layer) {
  // Everything that can be prepared is done before the iteration: the node, its shape and the
  // buffer for the taps. The iteration also holds `layer`, which owns the network behind the node.
  const nn::Node node = layer->run->node(layer->y());
  const auto shape = nn::deconv::DeconvShape::Of(node);
  const auto taps = std::make_shared<std::vector<int32_t>>(shape.taps());
  return [layer, node, shape, taps] {
    // The views select item 0 because the batch is 1. All groups go into one call through
    // shape.groups, so there is no loop over them here. Weights and bias are separate constants of
    // the node, and the bias has an index of its own.
    const nn::PlainDeconvArgs args = {{nn::ViewOf<const float>(node.input()).item(0),
                                       nn::ViewOf<float>(node.output()).item(0),
                                       shape.vertical,
                                       shape.horizontal,
                                       shape.groups,
                                       1,
                                       node.constant_data<float>(),
                                       {},
                                       {},
                                       taps->data()},
                                      node.constant_data<float>(nn::deconv::kBiasConstant)};
    bench::Require(!Failed(nn::mf_Kivo_DeConv_C_FL(args)), "plain path");
  };
}

bench::Iteration PlainPath(std::shared_ptr<DeconvLayer<uint8_t>> layer) {
  const nn::Node node = layer->run->node(layer->y());
  const auto shape = nn::deconv::DeconvShape::Of(node);
  const auto taps = std::make_shared<std::vector<int32_t>>(shape.taps());
  // The size comes in bytes, and the division rounds down, so one more element covers the rest: 10
  // bytes give 2 + 1 = 3 elements, or 12 bytes. It also keeps the buffer from being empty. The
  // size depends on the output's row pitch, which is why the layer must be loaded first.
  const auto work = std::make_shared<std::vector<int32_t>>(
      nn::QuantPlainWorkBytes(shape, nn::PitchesOf(node.output()).row) / sizeof(int32_t) + 1);
  return [layer, node, shape, taps, work] {
    // The fields are filled by position, so their order must follow the struct. Unlike the float
    // path, the bias is int32_t, and the call also needs zero points, a shift, a multiplier and
    // the work buffer.
    const nn::QuantPlainDeconvArgs args = {{nn::ViewOf<const uint8_t>(node.input()).item(0),
                                            nn::ViewOf<uint8_t>(node.output()).item(0),
                                            shape.vertical,
                                            shape.horizontal,
                                            shape.groups,
                                            1,
                                            node.constant_data<uint8_t>(),
                                            {},
                                            {},
                                            taps->data()},
                                           node.constant_data<int32_t>(nn::deconv::kBiasConstant),
                                           kZeroPoint,
                                           kZeroPoint,
                                           kZeroPoint,
                                           38,
                                           1 << 30,
                                           work->data()};
    // A failing plain path ends the program, since its count is the baseline for the kernel's
    // target.
    bench::Require(!Failed(nn::mf_Kivo_DeConv_C_Qua(args)), "plain path");
  };
}

template <class T>
void AddKernels(const std::string& prefix, const std::vector<ConvWindow>& windows) {
  for (const ConvWindow& window : windows) {
    // Windows of more than 9 taps get half the channels and so a quarter of the channel pairs,
    // which limits the time the slow plain path takes.
    const Shape shape = {window, window.rows * window.columns > 9 ? 4 : 8};
    const std::string plain = prefix + window.name + " plain";
    // Registered without a target, since it serves only as the baseline. The layer's element type
    // picks the PlainPath overload.
    bench::Add({plain, shape.work()}, [shape] { return PlainPath(shape.Load<T>()); });
    // Both cases load the same shape and count the same work, so the ratio compares only the ways
    // of computing it. The limit is a third of the plain path's instructions.
    bench::Add({prefix + window.name + " kernel", shape.work(), bench::TimesInstructionsOf(plain, 1.0 / 3)},
               [shape] {
                 // Forward goes through the operator, which chooses the kernel for itself.
                 return [layer = shape.Load<T>()] { bench::Require(!Failed(layer->Forward()), "forward"); };
               });
  }
}

const bench::Registration kCases([] {
  // The element type has to fit the list, because each list names the windows that have a kernel
  // for that type.
  AddKernels<float>("deconv/float ", test::kFloatDeconvKernels);
  AddKernels<uint8_t>("deconv/uint8 ", test::kQuantDeconvKernels);
});

}  // namespace
}  // namespace zeltora
