// Scalar arithmetic with the results that AArch64 gives, defined for every operand on every target.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zeltora {

// Truncates toward zero and saturates; NaN gives 0.
template <std::integral To, std::floating_point From>
constexpr To SaturateCast(From value) {
  using Limits = std::numeric_limits<To>;
  if (__builtin_isnan(value)) return 0;  // std::isnan is not constexpr before C++23
  if (value <= static_cast<From>(Limits::min())) return Limits::min();
  if (value >= static_cast<From>(Limits::max())) return Limits::max();
  return static_cast<To>(value);
}

template <std::signed_integral T>
constexpr uint8_t ClampToByte(T value) {
  return static_cast<uint8_t>(std::clamp<T>(value, 0, 255));
}

// Two's complement arithmetic that drops the carry.
template <std::integral T>
constexpr T WrappingAdd(T a, std::type_identity_t<T> b) {
  return static_cast<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

template <std::integral T>
constexpr T WrappingSub(T a, std::type_identity_t<T> b) {
  return static_cast<T>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

template <std::integral T>
constexpr T WrappingMul(T a, std::type_identity_t<T> b) {
  return static_cast<T>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Truncating division that never traps: x / 0 is 0, and the most negative value / -1 is itself.
template <std::integral T>
constexpr T DivOrZero(T a, std::type_identity_t<T> b) {
  if (b == 0) return 0;
  if (std::is_signed_v<T> && b == static_cast<T>(-1)) return WrappingSub<T>(0, a);
  return a / b;
}

// The remainder that goes with DivOrZero: x % 0 is x.
template <std::integral T>
constexpr T Remainder(T a, std::type_identity_t<T> b) {
  return WrappingSub(a, WrappingMul(DivOrZero(a, b), b));
}

// For value >= 0 and step > 0.
template <std::integral T>
constexpr T DivCeil(T value, std::type_identity_t<T> step) {
  return (value + step - 1) / step;
}

template <std::integral T>
constexpr T RoundUp(T value, std::type_identity_t<T> step) {
  return DivCeil(value, step) * step;
}

template <std::integral T>
constexpr T RoundDown(T value, std::type_identity_t<T> step) {
  return value / step * step;
}

}  // namespace zeltora
