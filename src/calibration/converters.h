// Turns the formats in which camera modules store their calibration into containers of 2048 bytes.
//
// Only sizes are checked, never values. A refusal leaves the output untouched.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "calibration/container.h"

namespace zeltora {

enum class ModuleType : int32_t {
  // These give a module block.
  kDoubles = 0,
  kDoublesWithRotationVector = 1,
  kDoublesTurned = 2,  // a quarter turn is applied
  kDoublesInMillimetres = 3,
  kDump = 4,
  kType2Swapped = 7,
  // These give blocks of 55 values.
  kThreeFloatRecords = 5,
  kFloatRecord = 6,
  kDumpAsValues55 = 99,
  // These give a counted block.
  kDumpAsCounted = 100,
  kLongCountedRecord = 101,
  kShortCountedRecord = 102,
};

// A wrong input size gives kInvalidArgument, but kPreconditionFailed for types 5, 99, 100 and 101; so does a
// short counted record of the wrong version.
StatusCode Calib_ConvertModule(ModuleType type, ByteView input, std::span<uint8_t> output);

enum class Type2Mode : int32_t { kCameraBIsMain = 0, kCameraAIsMain = 1 };

StatusCode Calib_ConvertType2(ByteView input, Type2Mode mode, std::span<uint8_t> output);

}  // namespace zeltora
