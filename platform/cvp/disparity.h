// What the stages of the matcher hand to each other.
#pragma once

#include <cstdint>

#include "base/plane.h"

namespace zeltora::cvp {

inline constexpr int kLanes = 16;  // bytes of a vector

// A pixel has one cost byte for each disparity, the largest disparity first: in that order the pixels of
// the right image that they stand for lie from left to right.
inline constexpr int kDisparities = 64;
inline constexpr int kCostVectors = kDisparities / kLanes;

// A disparity map holds D + 1, or kUnknown.
using DisparityMap = Plane<uint8_t>;
inline constexpr uint8_t kUnknown = 0;

}  // namespace zeltora::cvp
