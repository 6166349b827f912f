// One node in an image of its own. Tests address its parameters by word and its type by number, as the
// image format does, so that they check the parameter records instead of trusting them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <ostream>
#include <vector>

#include "nn/core/layers/layers.h"
#include "nn/core/registry.h"

namespace zeltora::nn {

inline void PrintTo(const Dims& dims, std::ostream* out) {
  *out << dims.n << "x" << dims.c << "x" << dims.h << "x" << dims.w << "x" << dims.d;
}

}  // namespace zeltora::nn

namespace zeltora::test {

using nn::Dims;
using nn::KivoStatus;
using nn::LayerType;

// Values by their word in the node.
using Words = std::map<int, int32_t>;

constexpr int32_t Bits(float value) { return std::bit_cast<int32_t>(value); }

// What outputs hold before inference.
inline constexpr int32_t kKept = -77;
inline constexpr Dims kUnwritten = {kKept, kKept, kKept, kKept, kKept};

inline const nn::LayerTypeRecord& RecordOf(LayerType type) {
  return *std::ranges::find_if(nn::LayerTypeRecords(), [type](const nn::LayerTypeRecord& record) {
    return record.op_type == type && record.infer_shape != nullptr;
  });
}

class TestLayer {
 public:
  // The node ends the image, so that the address sanitizer sees any access beyond it.
  TestLayer(LayerType type, const std::vector<Dims>& inputs, const Words& words = {}, size_t output_count = 1,
            const std::vector<Dims>& constants = {})
      : record_(RecordOf(type)), image_(kNodeOffset + record_.size, std::byte{0xA5}) {
    record_.init(net(), node().record());
    node().record().inputs = AddTensors(inputs);
    node().record().outputs = AddTensors(std::vector<Dims>(output_count, kUnwritten));
    node().record().constants = AddTensors(constants);
    for (const auto& [index, value] : words) SetAtByte(4 * index, value);
  }

  nn::NetImage net() { return nn::NetImage(image_.data()); }
  nn::Node node() { return {net(), nn::Ref<nn::NodeRecord>{kNodeOffset}}; }
  const std::vector<std::byte>& image() const { return image_; }

  KivoStatus Infer() { return record_.infer_shape(net(), node().ref()); }
  Dims output(uint32_t index = 0) { return node().output(index).dims; }

  int32_t word(int index) const {
    int32_t value = 0;
    std::memcpy(&value, &image_[kNodeOffset + 4 * index], std::min<size_t>(4, record_.size - 4 * index));
    return value;
  }

  void SetAtByte(int offset, int32_t value) { std::memcpy(&image_[kNodeOffset + offset], &value, 4); }

 private:
  static constexpr uint32_t kNodeOffset = 2048;

  nn::OffsetList AddTensors(const std::vector<Dims>& shapes) {
    const auto count = static_cast<uint32_t>(shapes.size());
    const auto refs = net().at(nn::Ref<nn::Ref<nn::TensorRecord>>{Take(4 * count)}, count);
    for (uint32_t i = 0; i < count; ++i) {
      refs[i] = {Take(sizeof(nn::TensorRecord))};
      net().at(refs[i]).dims = shapes[i];
    }
    if (count == 0) return {0, 0};
    return {count == 1 ? refs[0].offset : net().RefOf(refs[0]).offset, count};
  }

  uint32_t Take(uint32_t bytes) { return (used_ += bytes) - bytes; }

  const nn::LayerTypeRecord& record_;
  std::vector<std::byte> image_;
  uint32_t used_ = 8;
};

// The first output's dims, after an inference that must succeed.
inline Dims Inferred(LayerType type, const std::vector<Dims>& inputs, const Words& words = {}) {
  TestLayer layer(type, inputs, words);
  EXPECT_EQ(layer.Infer(), KivoStatus::kOk);
  return layer.output();
}

}  // namespace zeltora::test
