/*
 * Makes the weight map from the half-size luma, then the sharpness map, softens radius and
 * sharpness, and last blends weight and radius with the previous maps. The steps hand their
 * results on through the shared maps, so their order matters.
 */
#include "bokeh/render_pass.h"

#include <cmath>

#include "bokeh/image_steps.h"
#include "bokeh/kernels/blend.h"
#include "bokeh/kernels/box_mean.h"
#include "bokeh/kernels/min_filter.h"

namespace zeltora::bokeh {
namespace {

constexpr int kSharpnessFeather = 2;
constexpr float kWeightInertia = 0.25f;

// 1 up to a change of `lower`, falling to 0.2 at `upper`.
float Calm(float change, double lower, double upper) {
  const float start = static_cast<float>(lower);
  const float length = static_cast<float>(upper) - start;
  // With limits of 27 and 162, a change of 94.5 is halfway and gives 1 - 0.8 * 0.5 = 0.6.
  const float progress = std::clamp(change - start, 0.0f, length) / length;
  return static_cast<float>(1 - 0.8 * progress);
}

void MakeWeightMap(const Stripes& stripes, const RenderPassInput& input, const BlurMaps& maps) {
  Bokeh_HighlightWeights(stripes, input.half_luma, LumaOf(maps.half_map));
  // At equal sizes the mean goes straight into the weight map, and neither half_staging nor
  // half_to_working is used, so both may be unset.
  const bool sizes_differ = SizeOf(maps.half_map) != SizeOf(maps.weight);
  Bokeh_BoxMean(stripes, LumaOf(maps.half_map), LumaOf(sizes_differ ? maps.half_staging : maps.weight), 1);
  if (sizes_differ) Bokeh_ResizePlaneDown(stripes, maps.half_staging, maps.weight, *input.half_to_working);
}

// The minimum comes first, so that the blur does not creep onto the edge of the subject.
void SoftenMaps(const Stripes& stripes, int blur_level, const BlurMaps& maps) {
  // The radius travels through `a` and `b` and back, so no call reads the map it writes. `a` is
  // free for the sharpness once `b` has been filled.
  const OutPlane a = LumaOf(maps.filter_a), b = LumaOf(maps.filter_b);
  Bokeh_MinFilter(stripes, LumaOf(maps.radius), a, 1);
  Bokeh_BoxMean(stripes, a, b, blur_level);
  Bokeh_BoxMean(stripes, b, LumaOf(maps.radius), blur_level);
  Bokeh_BoxMean(stripes, LumaOf(maps.sharpness), a, kSharpnessFeather);
  Bokeh_BoxMean(stripes, a, LumaOf(maps.sharpness), kSharpnessFeather);
}

}  // namespace

float Steadiness(Focus before, Focus now, Size frame, int spread) {
  const int64_t dx = now.point.x - before.point.x, dy = now.point.y - before.point.y;
  const float distance = std::sqrt(static_cast<float>(dx * dx + dy * dy));
  const auto depth_change = static_cast<float>(std::abs(now.depth - before.depth));
  const int side = std::min(frame.width, frame.height);
  // The lower value counts, so a jump in depth alone is enough. With a shorter side of 1080, the
  // distance limits are 27 and 162.
  return std::min(Calm(distance, 0.025 * side, 0.15 * side), Calm(depth_change, 0.1 * spread, 0.3 * spread));
}

void Bokeh_RenderPass(const Stripes& stripes, const BlurSettings& settings, const RenderPassInput& input,
                      const BlurMaps& maps) {
  MakeWeightMap(stripes, input, maps);
  Bokeh_Sharpness(stripes, input.tables, LumaOf(maps.radius), LumaOf(maps.sharpness), LumaOf(maps.weight));
  SoftenMaps(stripes, settings.blur_level, maps);
  if (!input.steadiness) return;
  const float steady = *input.steadiness;
  // Steadiness 1 passes 0.75 and 0.2 passes 0.95. For the radius, smoothing 0.6 makes that 0.6 and
  // 0.92.
  Bokeh_TemporalBlend(stripes, LumaOf(maps.weight), LumaOf(maps.previous_weight),
                      1 - kWeightInertia * steady);
  Bokeh_TemporalBlend(stripes, LumaOf(maps.radius), LumaOf(maps.previous_radius),
                      1 - (1 - settings.smoothing) * steady);
}

}  // namespace zeltora::bokeh
