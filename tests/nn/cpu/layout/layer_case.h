// What the tests of the layout operators share: a network of one layer that runs alone on data written into
// its inputs, and inputs of every kind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "netwriter/layers/layout.h"
#include "support/nn/harness.h"

namespace zeltora::test {

template <class T>
constexpr bool kIsByte = std::is_same_v<T, uint8_t>;

inline constexpr nn::writer::Quantization kQuantization = {0.1f, 3};

template <class T>
nn::writer::TensorFormat TestFormat(nn::LayoutCode layout = nn::LayoutCode::kNchw,
                                    nn::writer::Quantization quantization = kQuantization) {
  return {nn::writer::DataTypeOf<T>(), layout, quantization};
}

// Distinct values: whole numbers as floats, and bytes that wrap.
template <class T>
Dense<T> Counting(const nn::Dims& dims) {
  Dense<T> data(dims);
  for (size_t i = 0; i < data.values.size(); ++i) data.values[i] = static_cast<T>(kIsByte<T> ? i % 251 : i);
  return data;
}

// One layer between inputs given by `AddInput` and an output.
class OneLayer {
 public:
  using Value = nn::writer::Value;

  explicit OneLayer(Road road = Road::kLayerAlone) : road_(road) {}

  template <class T>
  Value AddInput(const nn::Dims& dims, const nn::writer::TensorFormat& format = TestFormat<T>(),
                 const nn::Dims& align = {}) {
    Value x = net_.Input(dims, format);
    if (align != nn::Dims{}) x = x.AlignTo(align);
    inputs_.push_back(x);
    return x;
  }

  // Saves the network; `layer` is its output.
  void Finish(Value layer, uint32_t build = nn::kEngineVersion.build) {
    layer_ = layer;
    net_.Output(layer);
    run_ = std::make_unique<LoadedNet>(net_, nn::writer::CpuTarget(), Guarded(build));
  }

  // Writes the data into the inputs and runs the layer alone.
  template <class T>
  nn::KivoStatus Forward(const std::vector<Dense<T>>& data) {
    for (size_t i = 0; i < data.size(); ++i) run_->Write(inputs_.at(i), data[i]);
    return run_->Forward(*layer_);
  }

  template <class T>
  Dense<T> Result(const std::vector<Dense<T>>& data, Value output) {
    EXPECT_EQ(Forward(data), nn::KivoStatus::kOk);
    return run_->Read<T>(output);
  }

  // The layer's output by the road that the test was given.
  template <class T>
  Dense<T> Result(const std::vector<Dense<T>>& data) {
    if (road_ == Road::kLayerAlone) return Result(data, *layer_);
    EXPECT_EQ(run_->Run(data), nn::KivoStatus::kOk);
    return run_->Output<T>();
  }

  LoadedNet& run() { return *run_; }
  Value layer() const { return *layer_; }
  nn::Node node() { return run_->node(*layer_); }

 private:
  Road road_;
  nn::writer::NetWriter net_;
  std::vector<Value> inputs_;
  std::optional<Value> layer_;
  std::unique_ptr<LoadedNet> run_;
};

}  // namespace zeltora::test
