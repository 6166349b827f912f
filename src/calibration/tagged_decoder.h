// Decodes a container whose first entry holds 32, 38, 39, 55 or 82 doubles.
#pragma once

#include "base/status.h"
#include "calibration/calibration_record.h"
#include "calibration/container.h"
#include "calibration/module_block.h"

namespace zeltora {

inline constexpr StatusCode kCountedLayout = 0x8002;

// The whole record from a block, its further lens terms zero.
void Calib_FillRecord(CalibrationRecord& record, const ModuleBlock<double>& block);

// Besides the container's failures: kUnsupported for a layout that is recognised but is none of the five, and
// kCountedLayout.
StatusCode Calib_DecodeTagged(ByteView stored, CalibrationRecord& record);

}  // namespace zeltora
