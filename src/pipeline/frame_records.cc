/*
 * Stateless rules for the per-frame records: it screens focus regions in place, compares two focus
 * points, and turns crop widths into scales for the stereo geometry.
 */
#include "pipeline/frame_records.h"

#include <algorithm>
#include <cstdlib>

namespace zeltora {
namespace {

bool IsInside(const FocusRect& rect, const PlanarImage& frame) {
  return 0 <= rect.left && rect.left < rect.right && rect.right < frame.width &&  //
         0 <= rect.top && rect.top < rect.bottom && rect.bottom < frame.height;
}

float Ratio(int32_t a, int32_t b) { return static_cast<float>(a) / static_cast<float>(b); }

}  // namespace

void DropRegionsOutside(FocusBlock& focus, const PlanarImage& frame) {
  int32_t kept = 0;
  // A count above kMaxFocusRegions is cut to that limit, and a negative one leaves no regions.
  // Since kept cannot pass i, moving a region forward overwrites no entry that is still to be
  // tested.
  for (int32_t i = 0; i < std::min(focus.count, kMaxFocusRegions); ++i) {
    if (!IsInside(focus.rects[i], frame)) continue;
    focus.rects[kept] = focus.rects[i];
    focus.values[kept] = focus.values[i];
    ++kept;
  }
  focus.count = kept;
}

bool IsFocusJump(FocusPoint from, FocusPoint to, const TuningWords& tuning) {
  // The subtraction is done in 64 bits, so coordinates that are far apart cannot overflow. With a
  // threshold of 100, a move by (100, 30) is no jump and one by (101, 0) is.
  return std::max(std::abs(int64_t{to.x} - from.x), std::abs(int64_t{to.y} - from.y)) >
         tuning.focus_jump_threshold;
}

std::optional<CropGeometry> MakeCropGeometry(const CameraCropInfo& crop, const PlanarImage& main,
                                             const PlanarImage& aux) {
  if (crop.i32MainWidth_CropNoScale < 1 || crop.i32AuxWidth_CropNoScale < 1) return std::nullopt;
  return CropGeometry{.degree = crop.i32ImageDegree % 360,
                      .main_crop_width = crop.i32MainWidth_CropNoScale,
                      .main_crop_height = crop.i32MainHeight_CropNoScale,
                      .main_scale = Ratio(main.width, crop.i32MainWidth_CropNoScale),
                      .aux_crop_width = crop.i32AuxWidth_CropNoScale,
                      .aux_crop_height = crop.i32AuxHeight_CropNoScale,
                      .aux_scale = Ratio(aux.width, crop.i32AuxWidth_CropNoScale)};
}

}  // namespace zeltora
