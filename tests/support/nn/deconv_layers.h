// Networks of one DeConv layer on random data, and the windows for which that operator has kernels.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/nn/conv_layers.h"

namespace zeltora::test {

inline const std::vector<ConvWindow> kFloatDeconvKernels = {"2x2s2", "3x3s2", "3x3s1", "4x4s4",
                                                            "4x4s2", "4x4s1", "8x8s8"};
inline const std::vector<ConvWindow> kQuantDeconvKernels = {"2x2s2", "3x3s2", "3x3s1",
                                                            "4x4s2", "4x4s4", "4x4s1"};

// Floats are small whole numbers. Change what a test needs, then Load.
template <class T>
struct DeconvLayer {
  static constexpr bool kQuantized = std::is_same_v<T, uint8_t>;

  DeconvLayer(const ConvWindow& window, const nn::Dims& input_dims, int outputs, int groups = 1) {
    Random random(input_dims.w + 7 * input_dims.c);
    const nn::Dims filters = {outputs, input_dims.c / groups, window.rows, window.columns};
    options = {.stride = window.stride, .dilation = window.dilation, .group = groups};
    if constexpr (kQuantized) {
      input = RandomBytes(random, input_dims);
      weights = RandomBytes(random, filters);
      options.bias = nn::writer::PerChannel(random.Ints<int32_t>(outputs, -5000, 5000));
      options.output = {8 * std::sqrt(static_cast<float>(filters.c * filters.h * filters.w)), 120};
    } else {
      input = SmallInts(random, input_dims);
      weights = SmallInts(random, filters);
      options.bias = nn::writer::PerChannel(random.Ints<float>(outputs, 1, 9));
    }
  }

  // Returns the network with its input written, ready for Forward().
  LoadedNet& Load(uint32_t build = nn::kEngineVersion.build) {
    net = std::make_unique<nn::writer::NetWriter>();
    const nn::writer::TensorFormat format = {nn::writer::DataTypeOf<T>(), nn::LayoutCode::kNchw,
                                             input_quantization};
    values = {net->Input(input.dims, format)};
    values.push_back(
        Deconv(x(), weights.AsConstant(weight_quantization), options, added).RunWith(nn::OpCode::kCpuDeconv));
    if (alignment) {
      for (const nn::writer::Value value : values) value.AlignTo(*alignment);
    }
    net->Output(y());
    run = std::make_unique<LoadedNet>(*net, nn::writer::CpuTarget(), Guarded(build));
    if (!nn::Failed(run->load_status())) run->Write(x(), input);
    return *run;
  }

  Dense<T> Expected() const {
    const ConvDefinition definition(options, ConvKind::kTransposed, added);
    if constexpr (kQuantized) {
      return ReferenceConv(input, input_quantization, weights, weight_quantization, definition);
    } else {
      return ReferenceConv(input, weights, definition);
    }
  }

  nn::writer::Value x() const { return values.front(); }
  nn::writer::Value y() const { return values.back(); }
  nn::KivoStatus Forward() { return run->Forward(y()); }
  Dense<T> Result() { return run->Read<T>(y()); }

  Dense<T> input, weights;
  nn::writer::Quantization input_quantization = {0.5, 131}, weight_quantization = {0.25, 124};
  nn::writer::ConvOptions options;
  nn::writer::PerAxis added = 0;
  std::optional<nn::Dims> alignment;  // of both tensors

  std::unique_ptr<nn::writer::NetWriter> net;
  std::vector<nn::writer::Value> values;
  std::unique_ptr<LoadedNet> run;
};

}  // namespace zeltora::test
