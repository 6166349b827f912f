// What shape rules compute with. Their operands come from a file, so every operation is defined for every
// value: sums and products wrap, and dividing by 0 gives 0.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>

#include "base/numeric.h"
#include "nn/core/layers/layers.h"

namespace zeltora::nn {

class Extent {
 public:
  constexpr Extent(int32_t value = 0) : value_(value) {}
  template <class T>
  constexpr Extent(Field<T> field) : value_(field.get()) {}

  constexpr int32_t get() const { return value_; }

  friend constexpr auto operator<=>(Extent, Extent) = default;
  friend constexpr Extent operator+(Extent a, Extent b) { return WrappingAdd(a.value_, b.value_); }
  friend constexpr Extent operator-(Extent a, Extent b) { return WrappingSub(a.value_, b.value_); }
  friend constexpr Extent operator*(Extent a, Extent b) { return WrappingMul(a.value_, b.value_); }
  friend constexpr Extent operator/(Extent a, Extent b) { return DivOrZero(a.value_, b.value_); }
  friend constexpr Extent operator%(Extent a, Extent b) { return Remainder(a.value_, b.value_); }

 private:
  int32_t value_;
};

struct Shape {
  Extent n = 1, c = 1, h = 1, w = 1, d = 1;

  Extent& operator[](int32_t axis) { return *std::array{&n, &c, &h, &w, &d}[axis]; }
  Extent operator[](int32_t axis) const { return std::array{n, c, h, w, d}[axis]; }

  bool five_dimensional() const { return d != 1; }
};

constexpr bool IsAxis(int32_t axis) { return axis >= 0 && axis < kRank; }

inline Shape ShapeOf(const TensorRecord& tensor) {
  const StoredDims& dims = tensor.dims;
  return {dims.n, dims.c, dims.h, dims.w, dims.d};
}

inline Shape InputShape(Node node, uint32_t index = 0) { return ShapeOf(node.input(index)); }

// Input 0 with the extents of all inputs added up along `axis`.
inline Shape JoinedInputs(Node node, int32_t axis) {
  Shape out = InputShape(node);
  for (uint32_t i = 1; i < node.input_count(); ++i) out[axis] = out[axis] + InputShape(node, i)[axis];
  return out;
}

// These succeed, so that a rule can end with them.
inline KivoStatus SetOutput5d(Node node, const Shape& shape, uint32_t index = 0) {
  node.output(index).dims = Dims{shape.n.get(), shape.c.get(), shape.h.get(), shape.w.get(), shape.d.get()};
  return KivoStatus::kOk;
}

// The output keeps its D.
inline KivoStatus SetOutput4d(Node node, Shape shape, uint32_t index = 0) {
  shape.d = node.output(index).dims.d;
  return SetOutput5d(node, shape, index);
}

inline KivoStatus SetOutputOfRank(Node node, bool five_dimensional, const Shape& shape, uint32_t index = 0) {
  return five_dimensional ? SetOutput5d(node, shape, index) : SetOutput4d(node, shape, index);
}

// The numbers of elements that lie before and after an axis in memory order.
struct AxisSplit {
  Extent outer = 1, inner = 1;
};

// Nothing for the D of a four-dimensional shape, the N of a five-dimensional one, and what is no axis.
inline std::optional<AxisSplit> SplitAround(const Shape& shape, int32_t axis) {
  if (!IsAxis(axis) || axis == (shape.five_dimensional() ? kAxisN : kAxisD)) return std::nullopt;
  AxisSplit split;
  Extent* product = &split.outer;
  for (const int32_t other : kAxisOfLogicalAxis) {
    if (other == axis) {
      product = &split.inner;
    } else {
      *product = *product * shape[other];
    }
  }
  return split;
}

}  // namespace zeltora::nn
