#include "base/float16.h"

#include <bit>
#include <cmath>

namespace zeltora {
namespace {

constexpr uint32_t kHalfSign = 0x8000;
constexpr uint32_t kHalfInfinity = 0x7C00;
constexpr uint32_t kHalfSmallestNormal = 0x0400;
constexpr uint32_t kFloatInfinity = 0x7F800000;
constexpr int kDroppedBits = 23 - 10;
constexpr uint32_t kBiasDifference = (127 - 15) << 23;

uint32_t MagnitudeToHalf(float magnitude) {
  if (magnitude >= 65520.0f) return kHalfInfinity;
  // The last place of 0.5f is worth one subnormal half, so the addition does the rounding.
  if (magnitude < 0x1p-14f) return std::bit_cast<uint32_t>(magnitude + 0.5f) - std::bit_cast<uint32_t>(0.5f);
  const uint32_t bits = std::bit_cast<uint32_t>(magnitude) - kBiasDifference;
  const uint32_t odd = (bits >> kDroppedBits) & 1;
  return (bits + (1 << (kDroppedBits - 1)) - 1 + odd) >> kDroppedBits;
}

float MagnitudeToFloat(uint32_t half) {
  if (half < kHalfSmallestNormal) return static_cast<float>(half) * 0x1p-24f;
  const uint32_t bits = half << kDroppedBits;
  return std::bit_cast<float>(half >= kHalfInfinity ? bits | kFloatInfinity : bits + kBiasDifference);
}

}  // namespace

uint16_t FloatToHalf(float value) {
  if (std::isnan(value)) return kHalfNan;
  return static_cast<uint16_t>(MagnitudeToHalf(std::fabs(value)) | (std::signbit(value) ? kHalfSign : 0));
}

float HalfToFloat(uint16_t half) {
  const float magnitude = MagnitudeToFloat(half & ~kHalfSign);
  return half & kHalfSign ? -magnitude : magnitude;
}

}  // namespace zeltora
