// Stereo_ProcessAsync. The disparity job runs inside the call, on frames rectified through coordinate maps.
// The maps come from re-calibrations, which run between the calls on copies of earlier frames.
#include <utility>

#include "stereo/engine.h"

namespace zeltora {
namespace {

// Two separate sets of maps, at the size of the depth map: the task writes `found` while the
// caller goes on reading `in_use`. They start as zeros because a first estimate may fail and leave
// them as they are.
bool AllocateMaps(Recalibration& state, HostHeap heap, int width, int height) {
  return state.block.AllocateZeroed(heap, [&] {
    for (CoordinateMaps* maps :
         {&state.found.main, &state.found.aux, &state.in_use.main, &state.in_use.aux}) {
      *maps = {state.block.TakePlane<float>(width, height), state.block.TakePlane<float>(width, height)};
    }
  });
}

// Gets the memory for a re-calibration ready before one can be started. The wait comes only when a
// copy must be replaced, since a pending task may still be reading the old one. The maps are made
// once and kept for later calls.
bool Stereo_PrepareFrameCopies(StereoEngine& engine, const AdmittedFrames& frames) {
  Recalibration& state = engine.recalibration;
  const auto prepare = [&engine](HostImage& copy, const PlanarImage& frame) {
    if (Image_SameShape(*copy, frame)) return true;
    engine.WaitForTask();
    return copy.Allocate(engine.heap, frame.format, frame.width, frame.height);
  };
  return prepare(state.main_copy, *frames.main) && prepare(state.aux_copy, *frames.aux) &&
         (state.block || AllocateMaps(state, engine.heap, engine.depth_map.width, engine.depth_map.height));
}

// A failed estimate leaves the maps of the previous one, or zeros.
void Stereo_RecalibrationTask(void* argument) {
  // Runs on the pool, after the call that posted it may have returned, so it reads the engine's
  // own copies of the frames and not the caller's.
  auto* engine = static_cast<StereoEngine*>(argument);
  Recalibration& state = engine->recalibration;
  const Rectification& found = state.found;
  FloatMapOut main_maps{found.main.x.data, found.main.y.data};
  FloatMapOut aux_maps{found.aux.x.data, found.aux.y.data};
  RectifierCalibration ideal_pair;
  Rectifier_Estimate(engine->rectifier, state.main_copy.get(), state.aux_copy.get(),
                     {.main_maps = &main_maps, .aux_maps = &aux_maps, .calibration = &ideal_pair});
  Rectifier_Update(engine->rectifier, state.main_copy.get(), state.aux_copy.get(), nullptr, nullptr, nullptr,
                   &state.found_range.min, &state.found_range.max);
  // Comes last: the release pairs with the acquire load in KeepRecalibrating, so a caller that
  // sees the flag also sees the maps and the range.
  state.results_ready.store(true, std::memory_order_release);
}

void CopyMaps(const CoordinateMaps& from, const CoordinateMaps& to) {
  CopyPlane<float>(from.x, to.x);
  CopyPlane<float>(from.y, to.y);
}

// Call it only after WaitForTask, as it reads what the task writes. The maps are copied rather
// than swapped, so the next task can overwrite `found` without disturbing `in_use`.
void TakeOverResults(StereoEngine& engine) {
  Recalibration& state = engine.recalibration;
  CopyMaps(state.found.main, state.in_use.main);
  CopyMaps(state.found.aux, state.in_use.aux);
  engine.range = state.found_range;
  state.inputs_available = true;
}

// Needs an idle pool, since it overwrites the copies the task reads. Posting comes last for the
// same reason. If the post fails, the ready flag stays false and the next call tries again.
void StartRecalibration(StereoEngine& engine, const AdmittedFrames& frames) {
  Image_Copy(frames.main, engine.recalibration.main_copy.get(), false);
  Image_Copy(frames.aux, engine.recalibration.aux_copy.get(), false);
  Rectifier_ResetHomography(engine.rectifier, true);
  engine.Post(Stereo_RecalibrationTask);
}

// A re-calibration that was ready in time earns the pool a frame's rest.
void KeepRecalibrating(StereoEngine& engine, const AdmittedFrames& frames) {
  Recalibration& state = engine.recalibration;
  // Read before the wait, because afterwards a late result would look the same as a timely one.
  const bool ready_in_time = state.results_ready.load(std::memory_order_acquire);
  engine.WaitForTask();
  if (state.results_ready.exchange(false)) TakeOverResults(engine);
  // The request is tested first so that it is cleared in either case. Without a reset, one call
  // starts a task, the next finds it ready and only takes the result, and the third starts
  // another; a late task is followed by a new one at once.
  if (std::exchange(state.reset_requested, false) || !ready_in_time) StartRecalibration(engine, frames);
}

// The order is fixed: the rectified planes feed PrepareJob, the job fills `result`, and the warp
// brings that back to the frame's geometry. The auxiliary frame needs no colour, hence the null
// destination.
void MeasureDepth(StereoEngine& engine, const AdmittedFrames& frames) {
  const StereoPlanes& planes = engine.planes;
  const Rectification& maps = engine.recalibration.in_use;
  const PixelFormat format = frames.main->format;
  const PlanarImage colour = engine.ColourImage(IsFrameFormat(format) ? kYuv24 : format);
  Image_RemapWithMaps(*frames.main, &colour, planes.left, maps.main);
  Image_RemapWithMaps(*frames.aux, nullptr, planes.right, maps.aux);
  engine.PrepareJob(colour, engine.motion.shift);
  Dfs_RunTask(engine.dfs, engine.job);
  Rectifier_Warp(engine.rectifier, planes.result.data, planes.depth.data, WarpTables::kBackToFrame);
}

}  // namespace

void Stereo_Reset(StereoEngine* engine) {
  // The next motion search starts from no shift. The maps in use stay in service until a new
  // re-calibration is taken over.
  engine->motion.shift = {};
  engine->recalibration.reset_requested = true;
}

StatusCode Stereo_ProcessAsync(StereoEngine* engine, const PlanarImage* main, const PlanarImage* aux) {
  AdmittedFrames frames;
  if (!engine || !frames.Admit(engine->heap, main, engine->main_size, aux, engine->aux_size)) {
    return kPreconditionFailed;
  }
  // Without a rectifier, frames are still checked, but the call succeeds without touching the
  // depth map.
  if (!engine->rectifier) return kOk;
  if (!Stereo_PrepareFrameCopies(*engine, frames)) return kPreconditionFailed;
  KeepRecalibrating(*engine, frames);
  // False on the first call, which only starts a re-calibration: it returns kOk with no depth
  // written.
  if (engine->recalibration.inputs_available) MeasureDepth(*engine, frames);
  return kOk;
}

}  // namespace zeltora
