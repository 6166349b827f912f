/*
 * Lets a test play the stereo engine: the Stereo_ functions note their arguments in a StereoEngine
 * and answer from fields that the test sets. The constructor registers the object and
 * Stereo_Create writes through that pointer, so the test must build its engine first. A job then
 * waits for a permit, which lets the test decide when it ends.
 */
#include "bokeh/scripted/scripted_stereo.h"

namespace zeltora {
namespace {

StereoEngine* newest = nullptr;

}  // namespace

StereoEngine::StereoEngine() { newest = this; }

StereoEngine* Stereo_Create(HostMemHandle, int32_t, int32_t, int32_t, int32_t, uint32_t,
                            const CalibrationRecord* calibration) {
  newest->has_calibration = calibration != nullptr;
  return newest;
}

// Sets a flag and frees nothing, so the test can still read the notes afterwards.
void Stereo_Destroy(StereoEngine* const* engine) { (*engine)->destroyed = true; }
void Stereo_Reset(StereoEngine* engine) { ++engine->resets; }
void Stereo_SetOrientation(StereoEngine* engine, int32_t orientation) { engine->orientation = orientation; }

StatusCode Stereo_SetGeometry(StereoEngine* engine, int32_t kind, int32_t main_width, int32_t main_height,
                              int32_t aux_width, int32_t aux_height, const float*, float main_scale,
                              float aux_scale) {
  engine->geometry = {0, kind, main_width, main_height, main_scale, aux_width, aux_height, aux_scale};
  return kOk;
}

void Stereo_SetTuningTables(StereoEngine* engine, const void* first, const void*, int64_t flag) {
  if (flag == 1) engine->first_tuning_value = *static_cast<const float*>(first);
}

// Called just before each job is posted.
void Stereo_SetFocusRegions(StereoEngine* engine, const FocusRegions* regions) {
  engine->region_count = regions->count;
  // Counted here, before the job waits for its permit, so a test can see a job that is still
  // blocked.
  ++engine->jobs_posted;
}

StatusCode Stereo_ProcessAsync(StereoEngine* engine, const PlanarImage*, const PlanarImage* aux) {
  // Blocks until the test releases a permit; a status set before that release is the one returned.
  engine->permits.acquire();
  engine->last_auxiliary = test::Pixels(*aux);
  return engine->status;
}

const PlanarImage* Stereo_GetDepthMap(const StereoEngine* engine) { return engine->map.get(); }

bool Stereo_HasDepthSpread(const StereoEngine* engine, int32_t, int32_t) {
  const Plane<const uint8_t> map = engine->map.plane(0);
  return map.at(0, 0) != map.at(map.width - 1, 0);
}

}  // namespace zeltora
