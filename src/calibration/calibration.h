// From a caller's calibration bytes, in any of six layouts, to the CalibrationRecord.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "calibration/calibration_record.h"
#include "zeltora/zeltora.h"

namespace zeltora {

enum class CalibLayout : uint32_t {
  kTagged = 0,         // a container of 2048 or 4096 bytes
  kModuleDump = 1,     // a dump of a camera module's memory
  kType2 = 2,          // 512 bytes
  kPrefixedRaw = 3,    // floats after four bytes; cut or padded with zeros to 4112 bytes
  kPhysicalUnits = 4,  // 64 doubles
  kRaw = 5,            // 200, 388, 512 or 4112 bytes of floats, or a container of 2048 bytes
};

// A flag: the block describes the auxiliary camera first. The tagged layout ignores it.
inline constexpr uint32_t kSwapCameras = 1;

// Writes the record even when decoding fails, mostly with zeros; only missing data or an unknown layout leave
// it alone. The tagged layout replaces all of it, the others all but the further lens terms.
StatusCode Frontend_ParseCalibration(const CalibrationData* data, CalibLayout layout,
                                     CalibrationRecord& record, uint32_t flags);

}  // namespace zeltora
