// The stuff that records in a network image are made of. An image puts pointers at multiples of 4 and
// words at odd bytes, so a record is a struct of Fields and Refs, all of alignment 1.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zeltora::nn {

static_assert(std::endian::native == std::endian::little && sizeof(void*) == 8);

// A T at any address. It aliases every other store, so copy it to a local before a hot loop. Use get()
// where a type is deduced (std::max, printf, ?:).
template <class T>
class Field {
 public:
  Field() = default;
  constexpr Field(T value) : bytes_(std::bit_cast<Bytes>(value)) {}

  constexpr T get() const { return std::bit_cast<T>(bytes_); }
  constexpr operator T() const { return get(); }

  constexpr Field& operator=(T value) {
    bytes_ = std::bit_cast<Bytes>(value);
    return *this;
  }
  constexpr Field& operator+=(T value) { return *this = static_cast<T>(get() + value); }
  constexpr Field& operator-=(T value) { return *this = static_cast<T>(get() - value); }

 private:
  // A Field of a pointer holds the pointer itself.
  using Bytes = std::array<std::byte, sizeof(T)>;  // NOLINT(bugprone-sizeof-expression)
  Bytes bytes_;
};

template <size_t kBytes>
using Reserved = std::array<std::byte, kBytes>;

// Where a T lies, in bytes from the start of the image. Offset 0 is the header's and means "none".
template <class T>
struct Ref {
  Field<uint32_t> offset;

  constexpr explicit operator bool() const { return offset != 0; }
  constexpr bool operator==(Ref other) const { return offset.get() == other.offset.get(); }

  // The same place as another type: an operator's own OpEnv, a backend's own plan.
  template <class U>
  constexpr Ref<U> as() const {
    return {offset};
  }
};

}  // namespace zeltora::nn
