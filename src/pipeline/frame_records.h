// What the per-frame control hands to the depth pipeline, and the rules that both apply to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/records.h"
#include "stereo/stereo.h"
#include "zeltora/zeltora.h"

namespace zeltora {

// Periods and lengths count frames.
struct TuningWords {
  int32_t tracking = 1;  // at least 1: focus jumps are watched for
  int32_t reset_period_without_regions = 100;
  int32_t reset_period_with_regions = 10000;
  int32_t hysteresis_length = 12;
  int32_t warm_up_frames = 3;          // copied before the bokeh engine is asked for its own depth
  int32_t focus_jump_threshold = 100;  // pixels
  int32_t early_reset_cycles = 5;
  int32_t early_reset_period = 15;
};

struct FrameParams {
  int32_t strength = 0;
  int32_t mode = 0;
  int32_t blur_level = 3;
  int32_t first_spread_permille = 167;
  int32_t second_spread_permille = 125;
  int32_t smoothing_permille = 300;
  int32_t spread_gain = 12;
  int32_t number_overlay = 0;
  int32_t region_overlay = 0;
};

struct FocusBlock {
  FocusPoint point = {};
  std::array<FocusRect, kMaxFocusRegions> rects = {};
  std::array<int32_t, kMaxFocusRegions> values = {};
  int32_t count = 0;
  int32_t degree = 0;  // of the image

  FocusRegions regions() const { return {rects.data(), values.data(), count}; }
};

// Keeps, in their order, the regions that lie in the frame without touching its right or bottom edge.
void DropRegionsOutside(FocusBlock& focus, const PlanarImage& frame);

// Whether either coordinate moved by more than the threshold.
bool IsFocusJump(FocusPoint from, FocusPoint to, const TuningWords& tuning);

// Nothing while a crop has no width.
std::optional<CropGeometry> MakeCropGeometry(const CameraCropInfo& crop, const PlanarImage& main,
                                             const PlanarImage& aux);

}  // namespace zeltora
