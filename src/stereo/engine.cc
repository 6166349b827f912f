// An engine's life and its settings.
#include "stereo/engine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/numeric.h"
#include "stereo/camera_setup.h"
#include "stereo/guide_image.h"
#include "stereo/histogram.h"

namespace zeltora {
namespace {

constexpr int32_t kMinFrameSide = 9;
constexpr int32_t kMaxFrameSide = 16000;

// Divides both sides by the least whole factor that brings the longer one within the limit. A
// frame of 4000 x 3000 has factor 4 and works at 1000 x 750; for video the factor is 8, and 375
// rows are rounded down to 374.
ImageSize WorkingSize(ImageSize frame, uint32_t mode) {
  const int32_t limit = mode == kStereoModeVideo ? 500 : 1100;
  const int32_t factor = DivCeil(std::max(frame.width, frame.height), limit);
  return factor == 1 ? frame : ImageSize{frame.width / factor, RoundDown(frame.height / factor, 2)};
}

bool AllocatePlanes(StereoPlanes& planes, HostHeap heap, ImageSize size) {
  return planes.block.AllocateZeroed(heap, [&] {
    planes.colour = planes.block.TakePlane(kGuideChannels * size.width, size.height);
    for (Plane<uint8_t>* plane : {&planes.left, &planes.right, &planes.previous_left, &planes.result,
                                  &planes.snapshot, &planes.depth}) {
      *plane = planes.block.TakePlane(size.width, size.height);
    }
  });
}

}  // namespace

// A task works on this engine through the pointer given to Post, so it has to end before the
// rectifier and the members go.
StereoEngine::~StereoEngine() {
  WaitForTask();
  Rectifier_Release(&rectifier);
}

// A result below kNoTask is stored as kNoTask, so that nothing waits for it. There is room for one
// number only: an earlier task has to be waited for before the next is posted.
void StereoEngine::Post(WorkerFunction task) {
  pending_task = std::max(WorkerPool_Post(pool.get(), task, this), kNoTask);
}

// The number is cleared as it is handed over, so a second call returns at once.
void StereoEngine::WaitForTask() {
  if (pending_task != kNoTask) WorkerPool_Wait(pool.get(), std::exchange(pending_task, kNoTask));
}

PlanarImage StereoEngine::ColourImage(PixelFormat format) const {
  const int32_t pitch = format == kGray ? depth_map.width : planes.colour.width;
  return {format, depth_map.width, depth_map.height, {planes.colour.data}, {pitch}};
}

void StereoEngine::PrepareJob(const PlanarImage& colour, Shift guess) {
  // The first pair has no previous frame to compare with, so `motion` is left as it is.
  if (!std::exchange(first_pair, false)) {
    Stereo_EstimateShift({}, planes.previous_left, planes.left, planes.result, guess, 1);
    motion = {guess, MotionWeight(guess)};
  }
  // Only now may the previous frame be overwritten, as the estimate above takes both it and the
  // new one.
  CopyPlane<uint8_t>(planes.left, planes.previous_left);
  job = {planes.left, planes.right, colour, orientation, range, motion, planes.result};
}

StereoEngine* Stereo_Create(HostMemHandle heap, int32_t main_width, int32_t main_height, int32_t aux_width,
                            int32_t aux_height, uint32_t mode, const CalibrationRecord* calibration) {
  const auto [short_side, long_side] = std::minmax(main_width, main_height);
  if (short_side < kMinFrameSide || long_side > kMaxFrameSide || mode > kStereoModeFine) return nullptr;
  HostPtr<StereoEngine> engine = MakeOnHost<StereoEngine>({heap}, HostHeap{heap});
  if (!engine) return nullptr;

  engine->main_size = {main_width, main_height};
  engine->aux_size = {aux_width, aux_height};
  engine->calibration = calibration ? ToRectifierCalibration(*calibration)
                                    : DefaultRectifierCalibration(engine->main_size, engine->aux_size);
  engine->pool.reset(WorkerPool_Create(heap, 0));
  if (!engine->pool || !AllocatePlanes(engine->planes, engine->heap, WorkingSize(engine->main_size, mode)))
    return nullptr;
  // From here on the size of `depth_map` also stands for the working size.
  engine->depth_map = Image_FromPlane(engine->planes.depth);
  return engine.release();
}

void Stereo_Destroy(StereoEngine* const* engine) {
  if (engine && *engine) HostDeleter<StereoEngine>{(*engine)->heap}(*engine);
}

StatusCode Stereo_SetCropGeometry(StereoEngine* engine, const CropGeometry* geometry) {
  Stereo_SetOrientation(engine, OrientationFromDegree(geometry->degree));
  return Stereo_SetGeometry(engine, geometry->kind, geometry->main_crop_width, geometry->main_crop_height,
                            geometry->aux_crop_width, geometry->aux_crop_height, nullptr,
                            geometry->main_scale, geometry->aux_scale);
}

StatusCode Stereo_SetGeometry(StereoEngine* engine, int32_t, int32_t main_crop_width,
                              int32_t main_crop_height, int32_t aux_crop_width, int32_t aux_crop_height,
                              const float*, float main_scale, float aux_scale) {
  const RectifierCrop crop = {.main_width = static_cast<uint32_t>(main_crop_width),
                              .main_height = static_cast<uint32_t>(main_crop_height),
                              .aux_width = static_cast<uint32_t>(aux_crop_width),
                              .aux_height = static_cast<uint32_t>(aux_crop_height),
                              .main_scale = main_scale,
                              .aux_scale = aux_scale};
  const RectifierConfig config = {.pfCalib = engine->calibration.values(),
                                  .pCrop = &crop,
                                  .i32MainWidth = engine->main_size.width,
                                  .i32MainHeight = engine->main_size.height,
                                  .i32AuxWidth = engine->aux_size.width,
                                  .i32AuxHeight = engine->aux_size.height,
                                  .i32Width = engine->depth_map.width,
                                  .i32Height = engine->depth_map.height};
  // A running task may be using the rectifier. The old one is released before the new one is set
  // up, so a failure does not bring the old geometry back.
  engine->WaitForTask();
  Rectifier_Release(&engine->rectifier);
  if (Rectifier_Init(&engine->rectifier, &config) == RectifierStatus::kSuccess) return kOk;
  // The failure itself is not asked for its cause: if the configuration is one that the rectifier
  // takes, memory was lacking.
  return Rectifier_TakesConfig(config) ? kOutOfMemory : kInvalidArgument;
}

void Stereo_SetOrientation(StereoEngine* engine, int32_t orientation) {
  engine->orientation = static_cast<Orientation>(orientation);
}

void Stereo_SetFocusRegions(StereoEngine* engine, const FocusRegions* regions) {
  // Bounds the copy by the room in the arrays; a negative count copies nothing.
  const int count = std::clamp(regions->count, 0, kMaxFocusRegions);
  std::copy_n(regions->rects, count, engine->focus.rects.begin());
  std::copy_n(regions->values, count, engine->focus.values.begin());
  engine->focus.count = regions->count;
}

StatusCode Stereo_SetSegmentation(StereoEngine* engine, int64_t mode, uint32_t model_id, uint32_t) {
  // Any mode but kSegmentationOff switches it on, but a model is created for kSegmentationOn
  // alone.
  engine->segmentation_on = mode != kSegmentationOff;
  return mode == kSegmentationOn ? engine->segmenter.CreateModel(model_id) : kOk;
}

void Stereo_SetTuningTables(StereoEngine* engine, const void* table_a, const void* table_b, int64_t flag) {
  // Other flags leave the tables as they are. Each source has to hold as many bytes as the
  // engine's own array.
  if (flag != 1) return;
  auto& [a, b] = engine->tuning_tables;
  std::memcpy(a.data(), table_a, sizeof(a));
  std::memcpy(b.data(), table_b, sizeof(b));
}

const PlanarImage* Stereo_GetDepthMap(const StereoEngine* engine) { return &engine->depth_map; }
int32_t Stereo_GetMinDisparity(const StereoEngine* engine) { return engine->range.min; }
int32_t Stereo_GetMaxDisparity(const StereoEngine* engine) { return engine->range.max; }

bool Stereo_HasDepthSpread(const StereoEngine* engine, int32_t, int32_t) {
  const int disparities = engine->range.max - engine->range.min + 1;
  if (disparities < 1) return false;
  // With 64 disparities a step is 4 codes. Above 256 the quotient would be 0, and the divisions
  // below need at least 1.
  const int codes_per_step = std::max(256 / disparities, 1);
  const int required_steps = engine->focus.count <= 0 && engine->orientation == Orientation::k270 ? 2 : 1;

  const std::span<const uint8_t> codes = Flat(engine->planes.depth);
  const ByteHistogram histogram(codes);
  const int tenth = static_cast<int>(codes.size() / 10);
  // Each bound is divided on its own, so what counts is the borders between steps: at 4 codes a
  // step, bounds of 39 and 40 lie in steps 9 and 10, one apart, while 40 and 43 share step 10.
  return histogram.HighBound(tenth) / codes_per_step - histogram.LowBound(tenth, 0) / codes_per_step >=
         required_steps;
}

}  // namespace zeltora
