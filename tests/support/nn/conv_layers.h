// Networks of one Conv layer on random data, and the windows for which that operator has kernels.
#pragma once

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/nn/conv_reference.h"
#include "support/nn/harness.h"

namespace zeltora::test {

struct ConvWindow {
  bool depthwise = false;
  int rows = 1, columns = 1, stride = 1, dilation = 1;

  // From a name such as "DW3x3s1d2".
  ConvWindow(const char* window_name) : name(window_name) {
    depthwise = name.starts_with("DW");
    std::sscanf(window_name + (depthwise ? 2 : 0), "%dx%ds%dd%d", &rows, &columns, &stride, &dilation);
  }

  // The unpadded input for an output of that size.
  nn::Dims InputFor(const nn::Dims& output) const {
    return {output.n, output.c, (output.h - 1) * stride + (rows - 1) * dilation + 1,
            (output.w - 1) * stride + (columns - 1) * dilation + 1};
  }

  std::string name;
};

inline const std::vector<ConvWindow> kFloatConvKernels = {
    "DW2x2s1", "DW3x3s1", "DW3x3s1d2", "DW3x3s1d4", "DW3x3s2", "DW5x5s1", "DW5x5s2",  "DW7x6s1", "DW7x7s1",
    "DW7x7s2", "1x1s1",   "1x1s2",     "1x3s1",     "1x5s1",   "1x7s1",   "2x2s1",    "2x2s2",   "3x1s1",
    "5x1s1",   "7x1s1",   "3x3s1",     "3x3s1d2",   "3x3s1d4", "3x3s1d8", "3x3s1d16", "3x3s2",   "4x4s4",
    "5x5s1",   "5x5s2",   "5x5s3",     "7x7s1",     "7x7s2",   "7x7s3",   "9x9s1"};

inline const std::vector<ConvWindow> kQuantConvKernels = {
    "DW3x3s1", "DW3x3s2", "DW7x7s1", "1x1s1", "1x1s2", "1x3s1",   "1x5s1",   "1x7s1",
    "2x2s1",   "3x1s1",   "5x1s1",   "7x1s1", "3x3s1", "3x3s1d2", "3x3s1d4", "3x3s1d8",
    "3x3s2",   "4x4s4",   "5x5s1",   "5x5s2", "7x7s1", "7x7s2",   "7x7s3"};

// Floats are small whole numbers. Change what a test needs, then Load.
template <class T>
struct ConvLayer {
  static constexpr bool kQuantized = std::is_same_v<T, uint8_t>;

  // A depthwise window ignores `outputs` and `groups`.
  ConvLayer(const ConvWindow& window, const nn::Dims& input_dims, int outputs, int groups = 1) {
    if (window.depthwise) outputs = groups = input_dims.c;
    Random random(input_dims.w);
    const nn::Dims filters = {outputs, input_dims.c / groups, window.rows, window.columns};
    options = {.stride = window.stride, .dilation = window.dilation, .group = groups};
    if constexpr (kQuantized) {
      input = RandomBytes(random, input_dims);
      weights = RandomBytes(random, filters);
      options.bias = nn::writer::PerChannel(random.Ints<int32_t>(outputs, -5000, 5000));
      // Most sums then fit a byte, and some saturate.
      options.output = {10 * std::sqrt(static_cast<float>(filters.c * filters.h * filters.w)), 120};
    } else {
      input = SmallInts(random, input_dims);
      weights = SmallInts(random, filters);
      options.bias = nn::writer::PerChannel(random.Ints<float>(outputs, 1, 9));
    }
  }

  // Returns the network with its input written, ready for Forward(y()).
  LoadedNet& Load(uint32_t build = nn::kEngineVersion.build) {
    return LoadLayer(
        [&](nn::writer::Value x) {
          return Conv(x, weights.AsConstant(weight_quantization), options).RunWith(nn::OpCode::kCpuConv);
        },
        build);
  }

  // The same for another layer of these options, which `add_layer` writes after the input.
  template <class AddLayer>
  LoadedNet& LoadLayer(AddLayer add_layer, uint32_t build) {
    net = std::make_unique<nn::writer::NetWriter>();
    const nn::writer::TensorFormat format = {nn::writer::DataTypeOf<T>(), nn::LayoutCode::kNchw,
                                             input_quantization};
    values = {net->Input(input.dims, format)};
    values.push_back(add_layer(x()));
    if (alignment) {
      for (const nn::writer::Value value : values) value.AlignTo(*alignment);
    }
    net->Output(y());
    run = std::make_unique<LoadedNet>(*net, nn::writer::CpuTarget(), Guarded(build));
    if (!nn::Failed(run->load_status())) run->Write(x(), input);
    return *run;
  }

  nn::writer::Value x() const { return values.front(); }
  nn::writer::Value y() const { return values.back(); }
  nn::KivoStatus Forward() { return run->Forward(y()); }
  Dense<T> Result() { return run->Read<T>(y()); }

  Dense<T> input, weights;
  nn::writer::Quantization input_quantization = {0.5, 131}, weight_quantization = {0.25, 124};
  nn::writer::ConvOptions options;
  std::optional<nn::Dims> alignment;  // of both tensors

  std::unique_ptr<nn::writer::NetWriter> net;
  std::vector<nn::writer::Value> values;
  std::unique_ptr<LoadedNet> run;
};

}  // namespace zeltora::test
