#include "stereo/post_process.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/neon.h"
#include "base/numeric.h"
#include "stereo/bilateral_solve.h"
#include "stereo/depth_resize.h"
#include "stereo/dfs_layout.h"
#include "stereo/edge_aware_smooth.h"
#include "stereo/guide_image.h"
#include "stereo/histogram.h"
#include "stereo/morphology.h"
#include "stereo/stereo.h"

namespace zeltora {
namespace {

constexpr int kShrinkFactor = 2;
constexpr int kLanes = 16;

// Disparities of 0 and 255 are no measurements.
constexpr int kLeastDisparity = 1;
constexpr uint8_t kSaturatedDisparity = 255;

// A disparity more than kBackgroundMargin below the farthest tenth of the picture is taken for a false match.
constexpr float kBackgroundShare = 0.1f;
constexpr int kBackgroundMargin = 2;
constexpr int kOpeningSide = 6;

constexpr float kMeasuredConfidence = 0.88536f;
constexpr float kFilledConfidence = 0.001f;

// The shares of the picture that are clamped at the two ends of the codes.
constexpr float kWideCut = 0.05f;
constexpr float kNarrowCut = 0.01f;

constexpr uint8_t kFarCodesFrom = 180;

constexpr int kSmoothingPasses = 2;
constexpr float kSmoothingReach = 60;  // pixels
constexpr float kSmoothingRange = 8;   // codes

int ShareOf(size_t pixels, float share) { return static_cast<int>(static_cast<float>(pixels) * share); }

constexpr Anchor kOpeningCentre{kOpeningSide / 2, kOpeningSide / 2};

// On its centre the square reaches a line farther before the pixel than after it, along either axis.
Mask Opened(Plane<const uint8_t> validity, Anchor anchor = kOpeningCentre) {
  std::array<uint8_t, kOpeningSide * kOpeningSide> cells;
  cells.fill(kValid);
  const Plane<const uint8_t> element{cells.data(), kOpeningSide, kOpeningSide, kOpeningSide};
  const Mask eroded = Mask_Erode(validity, element, anchor);
  return eroded ? Mask_Dilate(eroded.view(), element, anchor) : Mask{};
}

// The opening's anchor whose square reaches the farther way towards the edge.
Anchor ReachingTowards(BorderBand::Edge edge) {
  Anchor anchor = kOpeningCentre;
  if (edge == BorderBand::Edge::kRight) --anchor.x;
  if (edge == BorderBand::Edge::kBottom) --anchor.y;
  return anchor;
}

ByteHistogram OfValid(Plane<const uint8_t> disparity, Plane<const uint8_t> validity) {
  const std::span<const uint8_t> values = Flat(disparity);
  const std::span<const uint8_t> valid = Flat(validity);
  ByteHistogram histogram;
  for (size_t i = 0; i < values.size(); ++i) {
    if (valid[i]) histogram.Add(values[i]);
  }
  return histogram;
}

int BackgroundDisparity(const ByteHistogram& measured, size_t pixels) {
  return measured.LowBound(ShareOf(pixels, kBackgroundShare), kLeastDisparity);
}

// The lines of a map, from the edge where the unit's rows start, that lie less than `reach` of the unit's
// columns from it.
BorderBand EdgeLines(const DfsLayout& layout, Plane<const uint8_t> map, int reach) {
  const int lines = layout.Seen(map).width;
  const float scale = static_cast<float>(layout.picture_width()) / static_cast<float>(lines);
  BorderBand band;
  while (band.depth < lines && static_cast<int>(scale * static_cast<float>(band.depth)) < reach) ++band.depth;
  using enum BorderBand::Edge;
  band.edge = layout.turned() ? (layout.mirrored() ? kBottom : kTop) : (layout.mirrored() ? kRight : kLeft);
  return band;
}

// The lines at the edge where the unit's rows start whose matches would lie off the right image's picture
// at every disparity of the job's range.
BorderBand BlindLines(const DisparityJob& job, Plane<const uint8_t> map) {
  const DfsLayout layout(job);
  const int farthest = (layout.mirrored() ? -job.range.max : job.range.min) - layout.offset();
  return EdgeLines(layout, map, layout.right_picture().first + farthest);
}

// Clears the validity of a pixel that the opening removed, whose disparity is saturated, or that lies below
// `least`.
void KeepSolid(Plane<const uint8_t> solid, Plane<const uint8_t> disparity, int least,
               Plane<uint8_t> validity) {
  const auto floor = static_cast<uint8_t>(std::clamp(least, 0, int{kSaturatedDisparity}));
  const uint8x16_t floors = vdupq_n_u8(floor);
  const uint8x16_t saturated = vdupq_n_u8(kSaturatedDisparity);
  for (int y = 0; y < validity.height; ++y) {
    int x = 0;
    for (; x + kLanes <= validity.width; x += kLanes) {
      const uint8x16_t value = vld1q_u8(&disparity.at(x, y));
      const uint8x16_t measured = vandq_u8(vcgeq_u8(value, floors), vmvnq_u8(vceqq_u8(value, saturated)));
      const uint8x16_t kept = vandq_u8(vld1q_u8(&solid.at(x, y)), measured);
      vst1q_u8(&validity.at(x, y), vandq_u8(vld1q_u8(&validity.at(x, y)), kept));
    }
    for (; x < validity.width; ++x) {
      const uint8_t value = disparity.at(x, y);
      if (!solid.at(x, y) || value == kSaturatedDisparity || value < floor) validity.at(x, y) = 0;
    }
  }
}

void Unite(Plane<const uint8_t> mask, Plane<uint8_t> into) {
  for (int y = 0; y < into.height; ++y) {
    for (int x = 0; x < into.width; ++x) into.at(x, y) |= mask.at(x, y);
  }
}

// `blind` holds lines at the map's edge that no match can come from. They are holes, and the opening leaves
// them out: for its erosion they lie beyond the edge, as what is beyond the map's other edges does, so that a
// surface running into them is not taken for a speck, and nothing grows out of them. `band` holds them and
// the lines where a surface as near as the nearest loses its match off the auxiliary picture: a surface
// that runs into the band from beyond it is cut there by what can be seen too, so what lies beyond the band
// is also kept where an opening that leaves out the whole band in the same way keeps it. That opening's
// square reaches the farther way into the band, so that a surface keeps as narrow a strip beyond the band
// at the right or bottom edge as at the left or top one.
bool DiscardUnreliable(Plane<const uint8_t> disparity, Plane<uint8_t> validity, int least,
                       const BorderBand& blind, const BorderBand& band) {
  FillPlane(blind.Of(validity), 0);
  const Plane<uint8_t> seen = blind.Beyond(validity);
  if (seen.width == 0 || seen.height == 0) return true;
  const Mask opened = Opened(seen);
  if (!opened) return false;
  if (band.depth > blind.depth) {
    // An opening's result at a pixel depends on the mask less than kOpeningSide lines away, so only the
    // first kOpeningSide lines beyond the band change, and a strip of twice as many and one more beside the
    // band gives them as the whole rest of the map would.
    const BorderBand changed{band.edge, kOpeningSide};
    const Plane<uint8_t> beside = BorderBand{band.edge, 2 * kOpeningSide + 1}.Of(band.Beyond(validity));
    if (beside.width > 0 && beside.height > 0) {
      const Mask widened = Opened(beside, ReachingTowards(band.edge));
      if (!widened) return false;
      const BorderBand inner{band.edge, band.depth - blind.depth};
      Unite(changed.Of(widened.view()), changed.Of(inner.Beyond(opened.view())));
    }
  }
  KeepSolid(opened.view(), blind.Beyond(disparity), least, seen);
  return true;
}

uint8_t MeanOfValid(std::span<const uint8_t> disparity, std::span<const uint8_t> validity) {
  uint32_t sum = 0, count = 0;
  for (size_t i = 0; i < disparity.size(); ++i) {
    sum += disparity[i] & validity[i];
    count += validity[i] != 0;
  }
  return DivOrZero(sum, count);
}

std::array<uint8_t, 256> CodeTable(std::span<const uint8_t> disparity, Orientation orientation) {
  const bool cut_near = orientation == Orientation::k90 || orientation == Orientation::k180;
  const ByteHistogram histogram(disparity);
  const int nearest = histogram.HighBound(ShareOf(disparity.size(), cut_near ? kWideCut : kNarrowCut));
  const int farthest =
      histogram.LowBound(ShareOf(disparity.size(), cut_near ? kNarrowCut : kWideCut), kLeastDisparity);
  const int span = std::max(nearest - farthest, 0);
  const float scale = span ? 1 / static_cast<float>(span) * (kFarthestDepthCode - kNearestDepthCode) : 0;

  std::array<uint8_t, 256> codes;
  for (int value = 0; value < 256; ++value) {
    const auto steps = static_cast<float>(std::clamp(value - farthest, 0, span));
    codes[value] = static_cast<uint8_t>(255 - (scale * steps + (255 - kFarthestDepthCode)));
  }
  return codes;
}

// The nearest disparity that at least an opening's square of valid pixels has or exceeds, 0 without one.
int NearestMeasured(const ByteHistogram& measured) {
  const int nearest = measured.HighBound(kOpeningSide * kOpeningSide - 1);
  return nearest == kSaturatedDisparity ? 0 : nearest;
}

// The unit's rows start at the edge where the main image shows what the auxiliary one does not. A pixel of
// the map lies in the band when a disparity as near as the range, or the measurements, reach would take its
// match beyond that edge.
BorderBand BandOf(const DisparityJob& job, Plane<const uint8_t> disparity, const ByteHistogram& valid) {
  const DfsLayout layout(job);
  const int measured = NearestMeasured(valid);
  const int nearest =
      std::max(layout.mirrored() ? -job.range.min : job.range.max, measured ? measured + layout.offset() : 0);
  return EdgeLines(layout, disparity, nearest);
}

void Refine(const PostProcessMaps& maps, const DisparityJob& job) {
  const GuidedMap& current = maps.current;
  PlanarImage guide{job.colour.format, current.map.width, current.map.height, {current.guide.data}};
  Depth_GuideImage({}, job.colour, guide, kShrinkFactor);
  if (!maps.first_run) {
    const Shift shift = {job.motion.shift.x / kShrinkFactor, job.motion.shift.y / kShrinkFactor};
    Depth_TemporalBlend(current, maps.previous, kFarCodesFrom, {shift, job.motion.weight});
  }
  Depth_BilateralSolve({}, current.guide, current.map, maps.confidence);
  Depth_EdgeAwareSmooth({}, current.map, kSmoothingPasses, kSmoothingReach, kSmoothingRange);
}

}  // namespace

bool PostProcessMaps::HasMaps(int width, int height) {
  return width / kShrinkFactor > 0 && height / kShrinkFactor > 0;
}

bool PostProcessMaps::Allocate(HostHeap heap, int width, int height) {
  const int columns = width / kShrinkFactor;
  const int rows = height / kShrinkFactor;
  return block.AllocateZeroed(heap, [&] {
    for (GuidedMap* frame : {&current, &previous}) {
      *frame = {block.TakePlane(columns, rows), block.TakePlane(kGuideChannels * columns, rows)};
    }
    validity = block.TakePlane(columns, rows);
    confidence = block.TakePlane<float>(columns, rows);
    integral = block.TakePlane<ValidSums>(columns, rows);
  });
}

bool CodeDisparities(const PostProcessMaps& maps, Orientation orientation, const DisparityJob* job) {
  const BorderBand blind = job ? BlindLines(*job, maps.current.map) : BorderBand{};
  const ByteHistogram measured = OfValid(maps.current.map, maps.validity);
  const int least = BackgroundDisparity(measured, Flat(maps.validity).size()) - kBackgroundMargin;
  const BorderBand reach = job ? BandOf(*job, maps.current.map, measured) : BorderBand{};
  // The unit takes a look-alike for the match of a near surface whose own match lies off the auxiliary
  // picture: in the band, where that surface runs in, what it hides is no measurement.
  if (job) HideBehindWhatRunsIn(DfsLayout(*job), maps.current.map, maps.validity, reach.depth);
  if (!DiscardUnreliable(maps.current.map, maps.validity, least, blind, reach)) return false;
  const BorderBand band =
      job ? BandOf(*job, maps.current.map, OfValid(maps.current.map, maps.validity)) : BorderBand{};
  const std::span<uint8_t> values = Flat(maps.current.map);
  const std::span<const uint8_t> validity = Flat(maps.validity);
  const std::span<const uint8_t> previous = Flat(maps.previous.map);
  std::ranges::transform(validity, maps.confidence.data,
                         [](uint8_t valid) { return valid ? kMeasuredConfidence : kFilledConfidence; });
  // A hole of the border band is filled from the surface that runs into it, which is all there is to know
  // there: held as loosely as other holes, it would take the depth of what lies beside the band across the
  // baseline. So the band's holes are held as its measurements are.
  FillPlane(band.Of(maps.confidence), kMeasuredConfidence);
  const uint8_t mean = MeanOfValid(values, validity);
  FillHoles(maps.current.map, maps.validity, mean, maps.integral, band);

  // A hole that got no more than the mean knows less than the previous frame did.
  const std::array<uint8_t, 256> codes = CodeTable(values, orientation);
  for (size_t i = 0; i < values.size(); ++i) {
    const bool unknown = !validity[i] && values[i] == mean;
    values[i] = unknown && !maps.first_run ? previous[i] : codes[values[i]];
  }
  return true;
}

void Dfs_PostProcess(PostProcessMaps& maps, const DisparityJob& job) {
  if (!CodeDisparities(maps, job.orientation, &job)) return;
  Refine(maps, job);
  Depth_Resize({}, maps.current.map, job.result);
  std::swap(maps.current, maps.previous);
  maps.first_run = false;
}

}  // namespace zeltora
