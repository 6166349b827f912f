// The StatusCode values that every engine shares. A module declares its further codes itself.
#pragma once

#include "zeltora/zeltora.h"

namespace zeltora {

inline constexpr StatusCode kOk = ZELTORA_OK;
inline constexpr StatusCode kPreconditionFailed = ZELTORA_PRECONDITION_FAILED;
inline constexpr StatusCode kInvalidArgument = ZELTORA_INVALID_ARGUMENT;  // the state is unchanged
inline constexpr StatusCode kUnsupported = 3;
inline constexpr StatusCode kOutOfMemory = ZELTORA_OUT_OF_MEMORY;

}  // namespace zeltora
