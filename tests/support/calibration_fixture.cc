/*
 * Builds calibration containers for tests in two steps. LogicalContainer lays out payloads,
 * directory and trailer in plain order, and Stored turns that block into the form kept in storage.
 * IdealPair supplies the values, and ContainerOf joins all of it.
 */
#include "support/calibration_fixture.h"

#include <algorithm>
#include <numeric>

namespace zeltora::test {

// Payloads grow up from 0 while 8-byte directory entries grow down from size - 24, so the two must
// not meet. In 2048 bytes the first entries are at 2024 and 2016.
Bytes LogicalContainer(const std::vector<ContainerEntry>& entries, size_t size) {
  Bytes block(size);
  const auto put = [&](size_t at, size_t value) {
    block[at] = static_cast<uint8_t>(value >> 8);
    block[at + 1] = static_cast<uint8_t>(value);
  };
  std::fill(block.end() - 8, block.end(), 0xFF);
  put(size - 10, entries.size());
  size_t offset = 0;
  size_t directory = size - 24;
  for (const auto& [tag, payload] : entries) {
    std::ranges::copy(payload, &block[offset]);
    put(directory, tag);
    put(directory + 2, offset);
    put(directory + 4, payload.size());
    // The byte sum, of which put keeps the low 16 bits.
    put(directory + 6, std::accumulate(payload.begin(), payload.end(), size_t{0}));
    offset += payload.size();
    directory -= 8;
  }
  return block;
}

// Applied twice, this gives the block back.
Bytes Stored(Bytes logical) {
  std::ranges::reverse(logical);
  if (logical.size() == 4096) {
    for (uint8_t& byte : logical) byte ^= 0xFF;
  }
  return logical;
}

Bytes ContainerOf(const std::vector<double>& values, size_t size) {
  return Stored(LogicalContainer({{0xFFB1, AsBytes(values)}}, size));
}

std::vector<double> IdealPair::Values() const {
  std::vector<double> values(32);
  for (double* camera : {&values[0], &values[10]}) {
    camera[0] = camera[1] = focal_length;
    camera[2] = width / 2.0;
    camera[3] = height / 2.0;
    camera[8] = 100.0 * width;
    camera[9] = 100.0 * height;
  }
  values[26] = tx;
  values[27] = ty;
  values[31] = 666632710;  // the id of the layout of 32 values
  return values;
}

}  // namespace zeltora::test
