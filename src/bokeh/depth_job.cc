/*
 * Hands pairs of frames to a one-thread pool and passes the measured depth back. Post copies the
 * frames, clears idle_ and queues Bokeh_DepthTask; the task runs Measure and sets idle_ again,
 * after which Collect clears task_id_ and the caller may read the status and the depth. Prepare
 * must succeed before Post, which uses the stereo engine and both copies without checking them.
 */
#include "bokeh/depth_job.h"

namespace zeltora::bokeh {
namespace {

constexpr DepthRange kNormalRange = {64, 192};
constexpr uint8_t kNeutralChroma = 128;

// CreateStereo passes the tables as bare pointers, so their lengths have to be tied together here.
static_assert(kBokehTuningTableSize == kStereoTuningTableSize);

StereoEngine* CreateStereo(HostHeap heap, Size main, Size auxiliary, const StereoSettings& settings) {
  StereoEngine* stereo =
      Stereo_Create(heap.handle, main.width, main.height, auxiliary.width, auxiliary.height, kStereoModeVideo,
                    settings.calibration ? &*settings.calibration : nullptr);
  if (!stereo) return nullptr;
  if (const auto& tables = settings.tuning_tables) {
    Stereo_SetTuningTables(stereo, tables->first.data(), tables->second.data(), settings.tuning_enabled);
  }
  if (const auto& crop = settings.geometry) {
    Stereo_SetGeometry(stereo, crop->kind, crop->main_crop_width, crop->main_crop_height,
                       crop->auxiliary_crop_width, crop->auxiliary_crop_height, crop->extra.data(),
                       crop->main_scale, crop->auxiliary_scale);
  }
  Stereo_SetOrientation(stereo, settings.orientation);
  return stereo;
}

void CopyAuxiliary(const PlanarImage& destination, const PlanarImage& source) {
  // The copy has the main frame's format, so a grey source leaves its chroma to be filled in.
  if (source.format != kGray) {
    Bokeh_CopyImage(destination, source);
    return;
  }
  CopyPlane(LumaOf(source), LumaOf(destination));
  for (const int plane : {1, 2}) FillPlane(Image_Plane(destination, plane), kNeutralChroma);
}

// Stretches the map over kNormalRange and returns its new bounds.
DepthRange Normalise(OutPlane map) {
  const DepthRange range = Bokeh_DepthPercentiles(map, kOutliersPerMille);
  // A map of a single depth has no slope to stretch by: StretchTable would divide by zero.
  if (range.low >= range.high) return range;
  Bokeh_ApplyLut({}, map, map, StretchTable(range, kNormalRange, kNormalRange.high - kNormalRange.low));
  return Bokeh_DepthPercentiles(map, kOutliersPerMille);
}

}  // namespace

DepthJob::~DepthJob() {
  // A running task still uses the stereo engine and this object, so it must end before either
  // goes.
  if (posted()) WorkerPool_Wait(pool_.get(), task_id_);
  if (stereo_) Stereo_Destroy(&stereo_);
}

bool DepthJob::Start() {
  pool_.reset(WorkerPool_Create(nullptr, 1));
  return pool_ != nullptr;
}

bool DepthJob::Accepts(const PlanarImage& main, const PlanarImage* auxiliary) const {
  if (delayed_main_ && main.format != delayed_main_.format) return false;
  if (!auxiliary) return true;
  if (auxiliary->format != main.format && auxiliary->format != kGray) return false;
  return Image_IsComplete(*auxiliary) && (!stereo_ || SizeOf(*auxiliary) == auxiliary_size_);
}

bool DepthJob::Prepare(const PlanarImage& main, const PlanarImage* auxiliary,
                       const StereoSettings& settings) {
  // Calibration, tuning, geometry and orientation are read only on creation. The size is kept for
  // later calls that bring no auxiliary frame.
  if (!stereo_) {
    auxiliary_size_ = SizeOf(*auxiliary);
    stereo_ = CreateStereo(heap_, SizeOf(main), auxiliary_size_, settings);
  }
  return stereo_ && AllocImages(heap_, SizeOf(main), main.format, {&delayed_main_}) &&
         AllocImages(heap_, auxiliary_size_, main.format, {&delayed_auxiliary_});
}

void DepthJob::Collect() {
  // The acquire pairs with the release in Bokeh_DepthTask, so the status and depth that the task
  // wrote are visible afterwards.
  if (posted() && idle_.load(std::memory_order_acquire))
    WorkerPool_Wait(pool_.get(), std::exchange(task_id_, -1));
}

void DepthJob::Post(const PlanarImage& main, const PlanarImage& auxiliary, FocusPoint focus,
                    const StereoSettings& settings) {
  Bokeh_CopyImage(delayed_main_, main);
  CopyAuxiliary(delayed_auxiliary_, auxiliary);
  focus_ = focus;
  const FocusRegions regions = {settings.region_rects.data(), settings.region_values.data(),
                                settings.region_count};
  Stereo_SetFocusRegions(stereo_, &regions);
  // Cleared before posting: a quick task could otherwise set the flag first and have it
  // overwritten, and Collect would not take the job back.
  idle_.store(false, std::memory_order_relaxed);
  task_id_ = WorkerPool_Post(pool_.get(), Bokeh_DepthTask, this);
}

void DepthJob::ResetStereo() { Stereo_Reset(stereo_); }

void DepthJob::TakeNewDepth(MeasuredDepth& depth) {
  std::swap(depth, depth_);
  has_new_depth_ = false;
}

void DepthJob::Bokeh_DepthTask(void* job) {
  auto& self = *static_cast<DepthJob*>(job);
  self.status_ = self.Measure();
  if (self.status_ == kOk) self.has_new_depth_ = true;
  // Must stay last: once the caller sees the flag, it may change the members that the task has
  // used.
  self.idle_.store(true, std::memory_order_release);
}

StatusCode DepthJob::Measure() {
  if (const StatusCode status = Stereo_ProcessAsync(stereo_, &delayed_main_, &delayed_auxiliary_);
      status != kOk) {
    return status;
  }
  const PlanarImage& map = *Stereo_GetDepthMap(stereo_);
  if (!AllocImages(heap_, SizeOf(map), kGray, {&depth_.map})) return kOutOfMemory;
  // Normalise works in place, so it gets a copy and the engine's own map stays as measured.
  Bokeh_CopyImage(depth_.map, map);
  depth_.state = Stereo_HasDepthSpread(stereo_, focus_.x, focus_.y) ? DepthState::kSpread : DepthState::kFlat;
  depth_.bounds = Normalise(LumaOf(depth_.map));
  return kOk;
}

}  // namespace zeltora::bokeh
