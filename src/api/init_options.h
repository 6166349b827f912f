// What an instance is created with. The exported entry passes the defaults, which read no file.
#pragma once

#include <array>
#include <cstdint>

#include "calibration/calibration.h"
#include "pipeline/frame_records.h"

namespace zeltora {

using OptionPath = std::array<char, 4096>;  // NUL-terminated

// A file is read when its flag is not 0 and it exists.
struct InitOptions {
  int32_t read_calibration = 0;
  CalibLayout calibration_layout = CalibLayout::kTagged;
  OptionPath calibration_path = {};

  int32_t read_tuning_tables = 0;
  OptionPath tuning_table_a_path = {};
  OptionPath tuning_table_b_path = {};

  int32_t read_crop_ini = 0;
  OptionPath crop_ini_path = {};

  TuningWords tuning;
};

}  // namespace zeltora
