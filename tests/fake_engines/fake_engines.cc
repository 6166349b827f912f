/*
 * Stands in for the bokeh and stereo engines by writing down each request in one shared, locked
 * state that the test reads and steers. Setters store their arguments under their own function
 * name, while depth and rendering calls are appended to lists in order. Creating a stereo engine
 * and computing depth can block until the test lets them go on. A frame's number travels from its
 * luma into the depth map and from there into the record of the rendering, which shows what depth
 * was used for what frame.
 */
#include "fake_engines/fake_engines.h"

#include <algorithm>
#include <utility>

#include "base/buffer.h"
#include "stereo/stereo.h"

namespace zeltora {

// The debug image points into the engine's own pixels, so an engine has to stay where it was
// built; a copy would still point at the first one.
struct BokehEngine {
  std::array<uint8_t, 4> debug_pixels = {1, 2, 3, 4};
  PlanarImage debug_image = Image_FromPlane({debug_pixels.data(), 2, 2, 2});
};

struct StereoEngine {
  OwnedImage depth;
};

namespace {

using test::Arguments;
using test::EngineState;
using test::NumberOf;

// Set while a FakeEngines object lives and used without a null check, so that object must exist
// before the first engine call and until the last engine thread has ended.
test::FakeEngines* fakes = nullptr;

StatusCode RecordAll(const char* function, Arguments arguments) {
  // A later call of the same function replaces the earlier arguments; only the lists keep a
  // history.
  fakes->Update([&](EngineState& state) { state.last_call[function] = std::move(arguments); });
  return kOk;
}

// Arguments of mixed types share one list as doubles, which hold integers exactly up to 2^53.
StatusCode Record(const char* function, auto... arguments) {
  return RecordAll(function, {static_cast<double>(arguments)...});
}

// Two regions with left edges 10 and 20 and values 3 and 4 are stored as 10, 3, 20, 4.
StatusCode RecordRegions(const char* function, const FocusRegions& regions) {
  Arguments arguments;
  for (int i = 0; i < regions.count; ++i) {
    arguments.push_back(regions.rects[i].left);
    arguments.push_back(regions.values[i]);
  }
  return RecordAll(function, std::move(arguments));
}

StatusCode Render(const PlanarImage& main, int depth, const PlanarImage& output, const RenderState& request) {
  // The request is recorded even if the test has chosen a failure, and the status is read under
  // the same lock.
  const StatusCode status = fakes->Update([&](EngineState& state) {
    state.renderings.push_back({NumberOf(main), depth, request});
    return state.render_status;
  });
  if (status != kOk) return status;
  Image_CopyRows(&main, &output);
  // A byte never equals its complement, so the mark shows for any number: 7 gives 248. It has to
  // follow the copy, which would overwrite it.
  output.plane[0][1] = ~output.plane[0][0];
  return kOk;
}

// Its destructor runs after all that the front end does on the thread.
struct StartUpWitness {
  ~StartUpWitness() {
    fakes->Update([](EngineState& state) { ++state.start_ups_ended; });
  }
};

}  // namespace

test::FakeEngines::FakeEngines() { fakes = this; }
test::FakeEngines::~FakeEngines() { fakes = nullptr; }

// The number also picks the row padding, so frame 5 has 2 and frame 6 has none. Numbers must stay
// within 0 to 255, as 256 would read back as 0. Only the first plane is uniform; any others keep
// their noise.
test::TestImage test::NumberedFrame(int number, int width, int height, PixelFormat format) {
  TestImage frame = TestImage::Noise(format, width, height, /*padding=*/number % 3, /*seed=*/number);
  FillPlane(frame.plane(0), static_cast<uint8_t>(number));
  return frame;
}

StatusCode Bokeh_Create(HostMemHandle heap, BokehEngine** engine) {
  *engine = MakeOnHost<BokehEngine>({heap}).release();
  return *engine ? kOk : kOutOfMemory;
}

StatusCode Bokeh_Destroy(BokehEngine** engine) {
  // The caller's pointer is cleared before the engine goes, so no stale handle is left.
  HostDeleter<BokehEngine>()(std::exchange(*engine, nullptr));
  return kOk;
}

StatusCode Bokeh_RenderWithDepth(BokehEngine*, const PlanarImage* main, const PlanarImage* depth,
                                 const PlanarImage* output, RenderState* state) {
  // This is the second pixel; the number is read from the first and survives.
  depth->plane[0][1] = 0;  // as the real engine may
  return Render(*main, NumberOf(*depth), *output, *state);
}

StatusCode Bokeh_Process(BokehEngine*, const PlanarImage* main, const PlanarImage*, const PlanarImage* output,
                         RenderState* state) {
  return Render(*main, -1, *output, *state);
}

StatusCode Bokeh_SetThreadCount(BokehEngine*, int32_t count) { return Record(__func__, count); }
StatusCode Bokeh_SetBlurLevel(BokehEngine*, int32_t level) { return Record(__func__, level); }
StatusCode Bokeh_SetSpreadRatios(BokehEngine*, float a, float b) { return Record(__func__, a, b); }
StatusCode Bokeh_SetSmoothing(BokehEngine*, float smoothing) { return Record(__func__, smoothing); }
StatusCode Bokeh_SetKernelParam(BokehEngine*, int32_t value) { return Record(__func__, value); }
StatusCode Bokeh_SetSpreadGain(BokehEngine*, int32_t gain) { return Record(__func__, gain); }
StatusCode Bokeh_SetParamPair(BokehEngine*, int64_t a, int64_t b) { return Record(__func__, a, b); }
StatusCode Bokeh_SetLevelRange(BokehEngine*, int32_t a, int32_t b) { return Record(__func__, a, b); }
StatusCode Bokeh_SetOrientation(BokehEngine*, int32_t turns) { return Record(__func__, turns); }
StatusCode Bokeh_EnableTuningTables(BokehEngine*, int64_t enable) { return Record(__func__, enable); }

StatusCode Bokeh_SetTuningTables(BokehEngine*, const float a[kBokehTuningTableSize],
                                 const float b[kBokehTuningTableSize]) {
  return Record(__func__, a[0], b[0]);
}

StatusCode Bokeh_SetFocusRegions(BokehEngine*, const FocusRegions* regions) {
  return RecordRegions(__func__, *regions);
}

StatusCode Bokeh_SetCalibration(BokehEngine*, const CalibrationRecord* calibration, int32_t size) {
  fakes->Set(&EngineState::bokeh_calibration, *calibration);
  return Record(__func__, size);
}

// The three doubles are left out of the record, which holds seven values. The result is the status
// that the test chose, not that of recording.
StatusCode Bokeh_SetCropGeometry(BokehEngine*, int32_t kind, int32_t main_width, int32_t main_height,
                                 int32_t aux_width, int32_t aux_height, const double[3], float main_scale,
                                 float aux_scale) {
  Record(__func__, kind, main_width, main_height, aux_width, aux_height, main_scale, aux_scale);
  return fakes->state().crop_status;
}

StatusCode Bokeh_RequestReset(BokehEngine*) {
  fakes->Update([](EngineState& state) { ++state.resets; });
  return kOk;
}

StatusCode Bokeh_GetRegionResult(const BokehEngine*, int32_t values[kMaxFocusRegions], int32_t* count) {
  // The results are copied out under the lock. The test may set at most kMaxFocusRegions of them,
  // since the caller's array has no more room.
  const auto results = fakes->Update([](const EngineState& state) { return state.region_results; });
  std::ranges::copy(results, values);
  *count = static_cast<int32_t>(results.size());
  return kOk;
}

const PlanarImage* Bokeh_GetDebugImage(const BokehEngine* engine) { return &engine->debug_image; }

StereoEngine* Stereo_Create(HostMemHandle heap, int32_t main_width, int32_t main_height, int32_t aux_width,
                            int32_t aux_height, uint32_t mode, const CalibrationRecord* calibration) {
  // Built at a thread's first call and destroyed when that thread exits, so it counts threads and
  // not engines. It comes before the wait, so a held thread is counted too.
  thread_local const StartUpWitness witness;
  // Waiting comes before recording: a held creation does not show in last_call yet.
  fakes->WaitUntil([](const EngineState& state) { return !state.hold_stereo_creation; });
  Record(__func__, main_width, main_height, aux_width, aux_height, mode);
  fakes->Set(&EngineState::stereo_calibration, *calibration);
  if (fakes->state().fail_stereo_creation) return nullptr;
  HostPtr<StereoEngine> engine = MakeOnHost<StereoEngine>({heap});
  // If the depth map cannot be allocated, the owning pointer destroys the engine and the caller
  // gets null.
  return engine && engine->depth.Allocate(kGray, 16, 12) ? engine.release() : nullptr;
}

void Stereo_Destroy(StereoEngine* const* engine) {
  if (*engine) HostDeleter<StereoEngine>()(*engine);
}

StatusCode Stereo_SetCropGeometry(StereoEngine*, const CropGeometry* crop) {
  Record(__func__, crop->degree, crop->kind, crop->main_crop_width, crop->main_crop_height, crop->main_scale,
         crop->aux_crop_width, crop->aux_crop_height, crop->aux_scale);
  return kOk;
}

void Stereo_SetFocusRegions(StereoEngine*, const FocusRegions* regions) { RecordRegions(__func__, *regions); }

StatusCode Stereo_SetSegmentation(StereoEngine*, int64_t mode, uint32_t model_id, uint32_t value) {
  Record(__func__, mode, model_id, value);
  return kOk;
}

StatusCode Stereo_Process(StereoEngine* engine, const PlanarImage* main, const PlanarImage* aux,
                          int32_t degree, bool stable) {
  // The call is listed before it waits, so the test can see that the worker has reached a frame
  // while it is held. With 2 calls allowed, the third gets call = 3 and waits until the limit is
  // raised.
  const ptrdiff_t call = fakes->Update([&](EngineState& state) {
    state.depth_calls.push_back({NumberOf(*main), NumberOf(*aux), degree, stable});
    return std::ssize(state.depth_calls);
  });
  fakes->WaitUntil([call](const EngineState& state) { return call <= state.depth_calls_allowed; });
  // Until the call is let go, the map still holds the previous frame's number.
  FillPlane(engine->depth.plane(0), static_cast<uint8_t>(NumberOf(*main)));
  return kOk;
}

const PlanarImage* Stereo_GetDepthMap(const StereoEngine* engine) { return engine->depth.get(); }

}  // namespace zeltora
