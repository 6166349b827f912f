// Weights and other constant data, held by value until a network is saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "nn/core/records.h"

namespace zeltora::nn::writer {

template <class T>
constexpr DataTypeCode DataTypeOf() {
  if constexpr (std::is_same_v<T, float>)
    return DataTypeCode::kFloat32;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return DataTypeCode::kUint8;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return DataTypeCode::kUint16;
  else if constexpr (std::is_same_v<T, int16_t>)
    return DataTypeCode::kInt16;
  else {
    static_assert(std::is_same_v<T, int32_t>);
    return DataTypeCode::kInt32;
  }
}

// A byte q stands for scale * (q - zero_point).
struct Quantization {
  float scale = 1;
  int32_t zero_point = 0;
};

// What a tensor is, apart from its dims.
struct TensorFormat {
  DataTypeCode type = DataTypeCode::kFloat32;
  LayoutCode layout = LayoutCode::kNchw;
  Quantization quantization;
};

constexpr TensorFormat Quantized(float scale, int32_t zero_point, LayoutCode layout = LayoutCode::kNchw) {
  return {DataTypeCode::kUint8, layout, {scale, zero_point}};
}

// Five-dimensional floats.
inline constexpr TensorFormat kFloatVolume = {DataTypeCode::kFloat32, LayoutCode::kNcdhw};

struct Constant {
  Dims dims;  // the logical ones, however the bytes are packed
  TensorFormat format;
  std::vector<std::byte> bytes;

  Constant() = default;

  template <class T>
  Constant(const std::vector<T>& values, Dims logical_dims, LayoutCode layout = LayoutCode::kNchw,
           Quantization quantization = {})
      : dims(logical_dims), format{DataTypeOf<T>(), layout, quantization}, bytes(values.size() * sizeof(T)) {
    if (!empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  }

  bool empty() const { return bytes.empty(); }

  template <class T>
  std::vector<T> values() const {
    std::vector<T> copy(bytes.size() / sizeof(T));
    if (!copy.empty()) std::memcpy(copy.data(), bytes.data(), copy.size() * sizeof(T));
    return copy;
  }
};

// A bias, slopes, or whatever else has one value for each channel.
template <class T>
Constant PerChannel(const std::vector<T>& values) {
  return {values, {.n = static_cast<int32_t>(values.size())}, LayoutCode::kPerChannel};
}

// A real factor as multiplier / 2^shift, with the multiplier's magnitude in [2^30, 2^31).
struct FixedPointFactor {
  int32_t multiplier = 0;
  int32_t shift = 1;
};

// The shift is in 1 .. 63. Throws when the factor is too large for that.
FixedPointFactor ToFixedPoint(double factor);

}  // namespace zeltora::nn::writer
