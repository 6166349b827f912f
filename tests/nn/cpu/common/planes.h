// A PlaneStack that owns its elements and ends with the last of them.
#pragma once

#include <vector>

#include "nn/cpu/common/tensor_view.h"
#include "support/random.h"

namespace zeltora::test {

template <class T>
class Planes {
 public:
  static constexpr T kUnwritten = 255;

  // Floats have `padding` after each plane, bytes after each row.
  Planes(int channels, int height, int width, int padding) {
    const int row = sizeof(T) == 1 ? width + padding : width;
    const int plane = sizeof(T) == 1 ? row * height : row * height + padding;
    elements.assign((channels - 1) * plane + (height - 1) * row + width, kUnwritten);
    stack = {elements.data(), channels, height, width, row, plane};
  }

  template <class Function>
  void Fill(Function value_at) {
    for (int c = 0; c < stack.channels; ++c) {
      for (int y = 0; y < stack.height; ++y) {
        for (int x = 0; x < stack.width; ++x) stack.row(c, y)[x] = static_cast<T>(value_at(c, y, x));
      }
    }
  }

  void Fill(Random& random, int low, int high) {
    Fill([&](int, int, int) { return random.Int(low, high); });
  }

  std::vector<T> elements;
  nn::PlaneStack<T> stack;
};

}  // namespace zeltora::test
