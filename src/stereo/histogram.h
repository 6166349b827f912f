// Percentiles of bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zeltora {

class ByteHistogram {
 public:
  ByteHistogram() = default;
  explicit ByteHistogram(std::span<const uint8_t> values) {
    for (const uint8_t value : values) Add(value);
  }

  void Add(uint8_t value) { ++counts_[value]; }

  // The first bin below 255 at which the count from `first` upward exceeds `skipped`; else 0.
  int LowBound(int skipped, int first) const {
    for (int bin = first; bin < 255; ++bin) {
      skipped -= counts_[bin];
      if (skipped < 0) return bin;
    }
    return 0;
  }

  // The first bin above 0 at which the count from 255 downward exceeds `skipped`; else 255.
  int HighBound(int skipped) const {
    for (int bin = 255; bin > 0; --bin) {
      skipped -= counts_[bin];
      if (skipped < 0) return bin;
    }
    return 255;
  }

 private:
  std::array<int, 256> counts_{};
};

}  // namespace zeltora
