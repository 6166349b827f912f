// Repeatable test data: the same numbers on every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "base/plane.h"

namespace zeltora::test {

class Random {
 public:
  explicit Random(uint32_t seed = 1) : engine_(seed) {}

  // low .. high, both included.
  int Int(int low, int high) { return static_cast<int>(low + engine_() % (int64_t{high} - low + 1)); }
  uint8_t Byte() { return static_cast<uint8_t>(engine_() >> 8); }
  float Float(float low, float high) {
    return low + (high - low) * (static_cast<float>(engine_() >> 8) * 0x1p-24f);
  }

  // Whole numbers. As floats, small ones add up exactly in any order.
  template <class T>
  std::vector<T> Ints(size_t count, int low, int high) {
    std::vector<T> values(count);
    for (T& value : values) value = static_cast<T>(Int(low, high));
    return values;
  }

  std::vector<uint8_t> Bytes(size_t count) { return Ints<uint8_t>(count, 0, 255); }

  std::vector<float> Floats(size_t count, float low, float high) {
    std::vector<float> values(count);
    for (float& value : values) value = Float(low, high);
    return values;
  }

  void Fill(Plane<uint8_t> plane) {
    for (int y = 0; y < plane.height; ++y) {
      for (int x = 0; x < plane.width; ++x) plane.at(x, y) = Byte();
    }
  }

 private:
  std::mt19937 engine_;
};

}  // namespace zeltora::test
