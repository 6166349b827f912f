// Reads little-endian fields at any alignment from bytes that cannot be trusted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "calibration/container.h"

namespace zeltora {

static_assert(!Calib_HostIsBigEndian(), "fields are read in the host's byte order");

class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }

  // A reader whose offsets count from `offset`.
  ByteReader From(size_t offset) const { return ByteReader(bytes_.subspan(std::min(offset, size()))); }

  // A number, an array or a record. What lies beyond the end reads as zero.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  T At(size_t offset) const {
    T value{};
    if (offset < size()) {
      std::memcpy(static_cast<void*>(&value), &bytes_[offset], std::min(sizeof(T), size() - offset));
    }
    return value;
  }

  // The bytes as an array of T.
  template <class T>
  T Element(size_t index) const {
    return At<T>(index * sizeof(T));
  }

 private:
  ByteView bytes_;
};

template <class T>
std::span<uint8_t> WritableBytesOf(T& record) {
  return {reinterpret_cast<uint8_t*>(&record), sizeof(T)};
}

template <class T>
ByteView BytesOf(const T& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof(T)};
}

}  // namespace zeltora
