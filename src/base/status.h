// The StatusCode values that every engine shares. A module declares its further codes itself.
#pragma once

#include "zeltora/zeltora.h"

namespace zeltora {

inline constexpr StatusCode kOk = 0;
inline constexpr StatusCode kPreconditionFailed = 1;
inline constexpr StatusCode kInvalidArgument = 2;  // the state is unchanged
inline constexpr StatusCode kUnsupported = 3;
inline constexpr StatusCode kOutOfMemory = 4;

}  // namespace zeltora
