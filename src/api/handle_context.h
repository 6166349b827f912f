// The instance behind a handle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "api/focus_tracking.h"
#include "api/init_options.h"
#include "api/region_debounce.h"
#include "api/status_hysteresis.h"
#include "bokeh/bokeh.h"
#include "calibration/calibration_record.h"
#include "pipeline/depth_pipeline.h"
#include "pipeline/frame_records.h"

namespace zeltora {

using TuningTable = std::array<float, kBokehTuningTableSize>;

// Only the caller's thread touches it.
struct HandleContext {
  BokehEnginePtr bokeh;
  InitOptions options;
  int64_t creation_time = 0;  // wall clock, milliseconds

  // The engines take these over on the first frames.
  CalibrationRecord calibration;
  CameraCropInfo crop = {};
  TuningTable tuning_table_a = {};
  TuningTable tuning_table_b = {};
  bool tuning_tables_enabled = false;  // loading the tables does not set it
  bool setup_done = false;

  // Rebuilt for every frame.
  FrameParams frame_params;
  FocusBlock focus;

  int32_t frame_counter = 0;  // saturates
  FocusTracking tracking;
  StatusHysteresis hysteresis;
  RegionDebounce debounce;

  // Kept as the caller gave them; no behaviour depends on either.
  int32_t reserved = 0;
  bool reset_requested = false;

  // Last, so that its threads end before anything that it refers to. Without one the bokeh engine works out
  // the depth itself.
  std::unique_ptr<DepthPipeline> pipeline;
};

}  // namespace zeltora
