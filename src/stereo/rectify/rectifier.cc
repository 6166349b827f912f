/*
 * Takes a frame pair through checks, matching, refinement and output, for either an update or an
 * estimate. Both enter by WithFrames, which validates the arguments, and then call Observe, which
 * warps by the calibration, matches corners and stores refined corrections in adCorr. Update and
 * Estimate make their outputs from those corrections. Remember has to come last, because it keeps
 * this frame for the next one and may reset the corrections. The state lives in the Rectifier, so
 * a result depends on the frames that went before.
 */
#include "stereo/rectify/rectifier.h"

#include <algorithm>
#include <new>

#include "base/numeric.h"
#include "stereo/recalib/solver.h"
#include "stereo/rectify/disparity_range.h"
#include "stereo/rectify/quality_stats.h"
#include "stereo/rectify/rectifier_state.h"

namespace zeltora {
namespace {

constexpr int kFewestTrustedMatches = 30;
constexpr double kSparseQuadrantShare = 0.1;
constexpr int kMostSparseQuadrants = 2;
constexpr int kRestartPeriod = 150;  // in frames

// What one frame pair has taught.
struct Observation {
  MatchSet set;
  QuadrantCounts quadrants{};
  // Estimate derives the calibration it hands out from this record; Update does not read it.
  CameraRecord refined_record;
};

bool Fits(const PlanarImage& frame, const RectifierView& view) {
  return ImageSize{frame.width, frame.height} == view.camera.model.source_size && Image_IsComplete(frame);
}

// Nulls are ruled out before anything is dereferenced, and the main format is tested before the
// sizes, so a main frame with both wrong yields kBadFormat.
RectifierStatus CheckFrames(const Rectifier* rectifier, const PlanarImage* main, const PlanarImage* aux) {
  if (!rectifier || !main || !aux) return RectifierStatus::kBadArgument;
  if (!HasLumaPlane(main->format)) return RectifierStatus::kBadFormat;
  return Fits(*main, rectifier->main) && Fits(*aux, rectifier->aux) ? RectifierStatus::kSuccess
                                                                    : RectifierStatus::kBadArgument;
}

// Drops the accumulated corrections and asks for new corners. Tables already built from the old
// corrections are not touched; they serve until their layout is reset or changes.
void Restart(Rectifier& r) {
  r.tracking.u64Redetect = true;
  r.adCorr = {};
}

// Matches the two frames and refines the corrections.
RectifierStatus Observe(Rectifier& r, FramePair frames, Observation& seen) {
  // Counted ahead of matching, so frames that fail count too. The count wraps to negative values
  // in the end, where the test for a multiple of kRestartPeriod still holds.
  r.i32FrameCount = WrappingAdd(r.i32FrameCount, 1);
  Rectifier_WarpCalib(r, frames, RemapMode::kBilinear);
  const Plane<const uint8_t> main = LumaPlane(*r.main.pRect);
  const Plane<const uint8_t> aux = LumaPlane(*r.aux.pRect);
  PointPairs candidates;
  // Both early returns come before adCorr is assigned, so a failed frame leaves the corrections as
  // they were.
  if (!Rectifier_DetectAndTrack(r.tracking, main, aux, &candidates)) return RectifierStatus::kNoCorners;
  if (!Track_ForwardBackward(r.tracking, main, aux, std::move(candidates), &seen.set, &seen.quadrants))
    return RectifierStatus::kNoMatches;
  r.adCorr = Recalib_RefineHomographies(r.afCam38, r.size, r.scale, seen.set.pairs, r.adCorr,
                                        r.u64HaveSolution, &seen.refined_record);
  return RectifierStatus::kSuccess;
}

// Prepares the next frame, once the refined corrections have been used.
void Remember(Rectifier& r, const Observation& seen) {
  // May clear adCorr, so whatever needs the refined corrections must run before this.
  Rectifier_CheckMatches(seen.set, seen.quadrants, r);
  MatchSet_CopyPoints(seen.set, &r.tracking.kept);
  r.u64HaveSolution = true;
  // Copies are kept because the next Observe warps its own frames into pRect.
  GrayImage_Copy(r.main.pRect.get(), r.tracking.pPrevMain.get());
  GrayImage_Copy(r.aux.pRect.get(), r.tracking.pPrevAux.get());
}

RectifierStatus Update(Rectifier& r, FramePair frames, const WarpOutputs& outputs, int32_t* min,
                       int32_t* max) {
  Observation seen;
  if (Observe(r, frames, seen) != RectifierStatus::kSuccess) {
    // Must precede Restart: tables that have yet to be built for this layout take adCorr as it
    // stands, and would otherwise be built from the cleared corrections.
    Rectifier_WarpCorrTables(r, frames, outputs);
    Restart(r);
    *min = r.i32RangeMin;
    *max = r.i32RangeMax;
    return RectifierStatus::kCorrectionReset;
  }
  Rectifier_WarpCorrected(r, frames, outputs);
  // The matches were found in images warped without corrections. They are carried through adCorr
  // first, so that the range fits the planes just written.
  const PointPairs corrected = Recalib_MapMatchedPoints(seen.set.pairs, r.adCorr);
  Rectifier_DisparityRange(r.afCam38.HasHorizontalBaseline(), r.size.width, corrected.main, corrected.aux,
                           min, max);
  // Kept for later frames that fail, which report this range. Until a first success it is 0 to 0.
  r.i32RangeMin = *min;
  r.i32RangeMax = *max;
  Remember(r, seen);
  return RectifierStatus::kSuccess;
}

RectifierStatus Estimate(Rectifier& r, FramePair frames, const EstimateOutputs& outputs) {
  Observation seen;
  // Unlike Update, this passes the status on and calls no Restart, so the next frame still starts
  // from the present corrections.
  if (const RectifierStatus status = Observe(r, frames, seen); status != RectifierStatus::kSuccess)
    return status;
  if (!Rectifier_BuildEstimateMaps(r.main.camera, r.adCorr.main, frames.main, r.size, r.u32RemapMode,
                                   {outputs.main_image, outputs.main_maps}) ||
      !Rectifier_BuildEstimateMaps(r.aux.camera, r.adCorr.aux, frames.aux, r.size, r.u32RemapMode,
                                   {outputs.aux_image, outputs.aux_maps})) {
    return RectifierStatus::kBadArgument;
  }
  if (outputs.error_stats || outputs.disparity_stats) {
    Rectifier_QualityStats(r.afCam38, r.size, r.scale, Recalib_MapMatchedPoints(seen.set.pairs, r.adCorr),
                           r.stTuning, outputs.error_stats, outputs.disparity_stats);
  }
  *outputs.calibration = CamRec_MakeRectifiedPair(seen.refined_record, r.size.width, r.size.height, r.scale);
  Remember(r, seen);
  return RectifierStatus::kSuccess;
}

// Runs `work` on valid frames. The lists of points are the only things in it that can throw.
template <class Work>
RectifierStatus WithFrames(Rectifier* rectifier, const PlanarImage* main, const PlanarImage* aux,
                           const Work& work) {
  if (const RectifierStatus status = CheckFrames(rectifier, main, aux); status != RectifierStatus::kSuccess)
    return status;
  try {
    return work(FramePair{*main, *aux});
  } catch (const std::bad_alloc&) {
    // Running out of memory shares its status with a bad argument.
    return RectifierStatus::kBadArgument;
  }
}

}  // namespace

// Trust needs a valid set of at least 30 matches, no empty quadrant and at most two sparse ones.
// Of 40 matches a quadrant is sparse with fewer than 4, so counts of 30, 4, 3 and 3 pass, while
// 31, 3, 3 and 3 lead to a restart.
void Rectifier_CheckMatches(const MatchSet& set, const QuadrantCounts& quadrants, Rectifier& rectifier) {
  const int count = set.pairs.count();
  const auto is_sparse = [count](uint32_t matches) { return matches < kSparseQuadrantShare * count; };
  const bool well_spread =
      std::ranges::min(quadrants) > 0 && std::ranges::count_if(quadrants, is_sparse) <= kMostSparseQuadrants;
  const bool trusted = set.valid && count >= kFewestTrustedMatches && well_spread;
  // The count is already 1 for the first frame, so the first periodic restart follows frame 150
  // and takes effect on frame 151.
  if (!trusted || rectifier.i32FrameCount % kRestartPeriod == 0) Restart(rectifier);
}

RectifierStatus Rectifier_ResetHomography(Rectifier* rectifier, bool restart) {
  if (!rectifier) return RectifierStatus::kBadArgument;
  // Cleared first, because Restart sets the flag again.
  rectifier->tracking.u64Redetect = false;
  if (restart) Restart(*rectifier);
  return RectifierStatus::kSuccess;
}

RectifierStatus Rectifier_Update(Rectifier* rectifier, const PlanarImage* main, const PlanarImage* aux,
                                 const PlanarImage* colour, uint8_t* left, uint8_t* right, int32_t* min,
                                 int32_t* max) {
  if (!min || !max) return RectifierStatus::kBadArgument;
  return WithFrames(rectifier, main, aux, [&](FramePair frames) {
    // The rectifier can be dereferenced here, as `work` runs only after CheckFrames has passed. A
    // plane is described even for a null pointer, but the outputs then get null in its place.
    const PlanarImage left_image = DenseGrayImage(left, rectifier->size);
    const PlanarImage right_image = DenseGrayImage(right, rectifier->size);
    const WarpOutputs outputs = {.main_colour = colour,
                                 .main_luma = left ? &left_image : nullptr,
                                 .aux_luma = right ? &right_image : nullptr};
    return Update(*rectifier, frames, outputs, min, max);
  });
}

RectifierStatus Rectifier_Estimate(Rectifier* rectifier, const PlanarImage* main, const PlanarImage* aux,
                                   const EstimateOutputs& outputs) {
  // Tested before any work, so a refused call does not change the rectifier.
  if (!outputs.calibration) return RectifierStatus::kBadArgument;
  return WithFrames(rectifier, main, aux,
                    [&](FramePair frames) { return Estimate(*rectifier, frames, outputs); });
}

}  // namespace zeltora
