// Calibration containers put together byte by byte, without the library's writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zeltora/zeltora.h"

namespace zeltora::test {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes AsBytes(const std::vector<T>& values) {
  const auto* first = reinterpret_cast<const uint8_t*>(values.data());
  return {first, first + values.size() * sizeof(T)};
}

inline CalibrationData AsCalibrationData(const Bytes& bytes) {
  return {bytes.data(), static_cast<int32_t>(bytes.size())};
}

struct ContainerEntry {
  uint16_t tag;
  Bytes payload;
};

// A block of `size` bytes before its stored transformation, so that a test can damage it.
Bytes LogicalContainer(const std::vector<ContainerEntry>& entries, size_t size = 2048);
Bytes Stored(Bytes logical);

// The stored container of one entry of doubles.
Bytes ContainerOf(const std::vector<double>& values, size_t size = 2048);

// Two equal cameras without distortion or rotation, their principal points at the centre.
struct IdealPair {
  int width = 1920;
  int height = 1080;
  double focal_length = 1500;  // pixels
  double tx = -12;             // millimetres; negative with the auxiliary camera to the right
  double ty = 0;               // negative with it below

  std::vector<double> Values() const;  // the 32-value layout
  Bytes Container() const { return ContainerOf(Values()); }
  CameraCropInfo Crop(int32_t degree = 0) const { return {width, height, width, height, degree}; }
};

}  // namespace zeltora::test
