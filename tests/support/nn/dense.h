// Tensors without any padding, as a test gives them to a network and as references compute on them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "netwriter/constant.h"
#include "nn/cpu/common/tensor_view.h"
#include "support/random.h"

namespace zeltora::nn {

inline std::ostream& operator<<(std::ostream& out, const Dims& dims) {
  return out << "{n " << dims.n << ", c " << dims.c << ", h " << dims.h << ", w " << dims.w << ", d "
             << dims.d << "}";
}

}  // namespace zeltora::nn

namespace zeltora::test {

// In the order N, C, D, H, W.
template <class T>
struct Dense {
  nn::Dims dims;
  std::vector<T> values;

  explicit Dense(const nn::Dims& shape = {}, T fill = {})
      : dims(shape), values(nn::ElementCount(shape), fill) {}
  Dense(const nn::Dims& shape, std::vector<T> elements) : dims(shape), values(std::move(elements)) {}

  size_t index(int n, int c, int d, int y, int x) const {
    return (((static_cast<size_t>(n) * dims.c + c) * dims.d + d) * dims.h + y) * dims.w + x;
  }
  T& at(int n, int c, int y, int x) { return values[index(n, c, 0, y, x)]; }
  T at(int n, int c, int y, int x) const { return values[index(n, c, 0, y, x)]; }
  T& at(int n, int c, int d, int y, int x) { return values[index(n, c, d, y, x)]; }
  T at(int n, int c, int d, int y, int x) const { return values[index(n, c, d, y, x)]; }

  nn::writer::Constant AsConstant(nn::writer::Quantization quantization = {}) const {
    return {values, dims, nn::LayoutCode::kNchw, quantization};
  }
};

// Calls visit(n, c, d, y, x) in the order of the elements.
template <class Visit>
void ForEachIndex(const nn::Dims& dims, Visit visit) {
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      for (int d = 0; d < dims.d; ++d) {
        for (int y = 0; y < dims.h; ++y) {
          for (int x = 0; x < dims.w; ++x) visit(n, c, d, y, x);
        }
      }
    }
  }
}

// Whole numbers, whose sums and products are exact in any order.
inline Dense<float> SmallInts(Random& random, const nn::Dims& dims, int low = -4, int high = 4) {
  return {dims, random.Ints<float>(nn::ElementCount(dims), low, high)};
}

inline Dense<float> RandomFloats(Random& random, const nn::Dims& dims, float low = -1, float high = 1) {
  return {dims, random.Floats(nn::ElementCount(dims), low, high)};
}

inline Dense<uint8_t> RandomBytes(Random& random, const nn::Dims& dims) {
  return {dims, random.Bytes(nn::ElementCount(dims))};
}

// Empty when no element is further from the expected one than tolerance * max(1, |expected|); else it tells
// the first that is. A NaN equals only a NaN. EXPECT_EQ(Difference(actual, expected), "");
template <class T>
std::string Difference(const Dense<T>& actual, const Dense<T>& expected, double tolerance = 0) {
  std::ostringstream text;
  text.precision(9);
  if (actual.dims != expected.dims || actual.values.size() != expected.values.size()) {
    text << "dims " << actual.dims << ", expected " << expected.dims;
    return text.str();
  }
  size_t wrong = 0;
  ForEachIndex(actual.dims, [&](int n, int c, int d, int y, int x) {
    const double is = actual.at(n, c, d, y, x);
    const double wanted = expected.at(n, c, d, y, x);
    if (is == wanted || (std::isnan(is) && std::isnan(wanted))) return;
    if (std::isfinite(wanted) && std::abs(is - wanted) <= tolerance * std::fmax(1, std::abs(wanted))) return;
    if (wrong++ == 0) text << is << ", expected " << wanted << ", at " << nn::Dims{n, c, y, x, d};
  });
  if (wrong > 0) text << "; " << wrong << " of " << actual.values.size() << " differ";
  return text.str();
}

}  // namespace zeltora::test
