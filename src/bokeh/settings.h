// What the setters have stored.
#pragma once

#include <array>
#include <optional>

#include "bokeh/bokeh.h"
#include "bokeh/kernels/disc_blur.h"
#include "calibration/calibration_record.h"

namespace zeltora::bokeh {

// How depth becomes blur. The spread of a scene is the largest distance in depth from its focus.
struct BlurSettings {
  int blur_level = 1;                // radius of the box means that even out the blur
  float full_blur_ratio = 1.0f / 6;  // shares of the spread: the farthest, fully blurred,
  float no_blur_ratio = 1.0f / 8;    // and the nearest to the focus, which stays sharp
  float smoothing = 0.3f;
  int spread_gain = 12;  // sixteenths
  int kernel_param = 6;  // thirty-seconds
  std::array<int64_t, 2> param_pair{};
  std::array<int, 2> level_range{};

  // No setter reaches these.
  FocusRect auto_focus_rect = {-1, -1, -1, -1};  // stands in for a missing focus point
  DiscKernelMode kernel_mode = DiscKernelMode::kBuiltIn;
  DiscKernelSets disc_kernels{};
  int disc_kernel_index = 0;
};

struct BokehGeometry {
  int32_t kind;
  int32_t main_crop_width;
  int32_t main_crop_height;
  float main_scale;
  int32_t auxiliary_crop_width;
  int32_t auxiliary_crop_height;
  float auxiliary_scale;
  std::array<float, 3> extra;
};
static_assert(sizeof(BokehGeometry) == 40);

struct TuningTables {
  std::array<float, kBokehTuningTableSize> first;
  std::array<float, kBokehTuningTableSize> second;
};

// What the internal-depth road hands on to its stereo engine.
struct StereoSettings {
  std::optional<CalibrationRecord> calibration;
  std::optional<BokehGeometry> geometry;
  std::optional<TuningTables> tuning_tables;
  int64_t tuning_enabled = 0;
  int orientation = 3;
  std::array<FocusRect, kMaxFocusRegions> region_rects{};
  std::array<int32_t, kMaxFocusRegions> region_values{};
  int region_count = 0;
};

}  // namespace zeltora::bokeh
