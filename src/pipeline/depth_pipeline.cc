/*
 * Renders a video frame with background blur while depth is computed on another thread. The first
 * frame launches a start-up task that makes the stereo engine and a pool of two frame items; until
 * it is done, frames are copied through. After that each call copies its pair into an item, queues
 * it for the worker, and renders a stored earlier frame with the newest depth map there is. The
 * worker's map passes to the renderer under depth_mutex_, while focus jumps and status cross as
 * atomics. Start must come before the first frame, and Shutdown ends the threads before it frees
 * what they use.
 */
#include "pipeline/depth_pipeline.h"

namespace zeltora {
namespace {

constexpr uint32_t kSegmentationModel = 28;
constexpr uint32_t kSegmentationValue = 129600;
constexpr int32_t kComputationsUntilStable = 60;

constexpr int32_t kStrengthPerLevel = 4;
constexpr float kFullBlurRatio = 0.15f;
constexpr float kNoBlurRatio = 0.2f;
constexpr int32_t kKernelParam = 16;
constexpr int32_t kSpreadGain = 12;

// Shows the main frame without blur and reports success, since having no depth yet is not an
// error.
StatusCode CopyThrough(const FrameImages& images) {
  Image_CopyRows(&images.main, &images.output);
  return kOk;
}

}  // namespace

// One pair with its focus, copied so that the worker does not depend on the caller's images. The
// images are allocated once, at start-up, and refilled from then on.
class DepthPipeline::FrameItem final : public PooledItem {
 public:
  using PooledItem::PooledItem;

  bool SetImages(const PlanarImage& main_model, const PlanarImage& aux_model) {
    return main.AllocateLike(main_model) && aux.AllocateLike(aux_model);
  }

  bool Fill(const FrameImages& images, const FocusBlock& frame_focus) {
    focus = frame_focus;
    return main.CopyFrom(images.main) == kOk && aux.CopyFrom(images.aux) == kOk;
  }

  OwnedImage main;
  OwnedImage aux;
  FocusBlock focus;
};

// Runs ComputeDepth on the queue's thread. The cast holds because only FrameItems are pushed. The
// plain reference requires that the node be joined before the pipeline goes.
class DepthPipeline::DepthWorkerNode final : public QueueNode {
 public:
  explicit DepthWorkerNode(DepthPipeline& pipeline) : pipeline_(pipeline) {}

 private:
  int32_t Process(PoolItem* item) override { return pipeline_.ComputeDepth(*static_cast<FrameItem*>(item)); }

  DepthPipeline& pipeline_;
};

DepthPipeline::DepthPipeline(const PipelineOwner& owner) : owner_(owner) {}

DepthPipeline::~DepthPipeline() { Shutdown(); }

StatusCode DepthPipeline::Start() {
  worker_ = Retain(new DepthWorkerNode(*this));
  return worker_->Start() ? kOk : kOutOfMemory;
}

// The order matters. The start-up task writes frame_pool_ and stereo_, so it is joined before
// either is read. Stopping the pool wakes those who wait for an item. The worker uses the engine
// and the items, so it is joined before they are freed.
void DepthPipeline::Shutdown() {
  Cancel();
  if (start_up_) start_up_->Join();
  if (frame_pool_) frame_pool_->Stop(Wake::kAll);
  if (worker_) {
    worker_->Stop();
    worker_->ClearQueue();
    worker_->Join();
    worker_.reset();
  }
  Stereo_Destroy(&stereo_);
  stereo_ = nullptr;
  newest_depth_.Reset();
  ring_ = {};
  if (frame_pool_) frame_pool_->Clear();
  frame_pool_.reset();
}

// The engine, the pool's images and the ring are sized by the first pair, so later pairs must have
// its shapes. Before the first frame any pair will do.
bool DepthPipeline::Accepts(const PlanarImage& main, const PlanarImage& aux) const {
  return !first_pair_ || (Image_SameShape(main, first_pair_->main) && Image_SameShape(aux, first_pair_->aux));
}

StatusCode DepthPipeline::SubmitAndRender(const FrameImages& images, const FrameParams& params,
                                          FocusBlock focus, int32_t* overlay_value) {
  if (!first_pair_) first_pair_ = {images.main, images.aux};
  if (!ring_.Allocate(images.main)) return kOutOfMemory;
  if (!start_up_) LaunchStartUp(images);
  if (!start_up_->IsDone()) return CopyThrough(images);
  start_up_->Join();  // it has ended: its stack goes now, not with the instance
  // The task is not launched again, so a failed start-up makes this the answer for later frames
  // too.
  if (start_up_->Result() != kOk || !frame_pool_) return kInvalidArgument;

  // Pairs that still wait are dropped, so the worker goes on with the newest one instead of
  // falling behind.
  worker_->ClearQueue();
  auto* item = static_cast<FrameItem*>(frame_pool_->Acquire(/*wait=*/true));
  if (!item) return kInvalidArgument;
  // Comes before the push, so that the jump is already signalled when the worker starts on this
  // item.
  NoteFocus(focus.point);
  DropRegionsOutside(focus, images.main);
  if (!item->Fill(images, focus)) {
    // Without this the pool would lose one of its two items for good.
    frame_pool_->Return(item, Wake::kAll);
    return kOutOfMemory;
  }
  worker_->Push(item);

  // Renders before this frame enters the ring, so what is shown is an earlier frame.
  const StatusCode status = RenderOrCopy(images, params, overlay_value);
  // The output may have overwritten the caller's frame. The item's copy stays until this thread refills it.
  ring_.Store(*item->main, focus.point);
  // A rendering error comes first. Otherwise the status is that of the last computation to set it,
  // which need not be this item's.
  return status != kOk ? status : depth_status_.load();
}

void DepthPipeline::LaunchStartUp(const FrameImages& images) {
  // Set before the thread starts, because the task reads it without a lock.
  setup_ = {owner_.calibration, MakeCropGeometry(owner_.crop, images.main, images.aux)};
  start_up_ = std::make_unique<TaskThread>(DepthPipeline_InitTask, images.main, images.aux, images.output, 0,
                                           this, 0);
  start_up_->Start();
}

void DepthPipeline::NoteFocus(FocusPoint point) {
  // Without tracking, or with no earlier focus to compare with, nothing counts as a jump. The last
  // focus is noted all the same, so a jump is measured between successive frames.
  const bool watching = owner_.tuning.tracking >= 1 && last_focus_.x != kNoFocus.x;
  if (watching && IsFocusJump(last_focus_, point, owner_.tuning)) focus_jumped_ = true;
  last_focus_ = point;
}

StatusCode DepthPipeline::RenderOrCopy(const FrameImages& images, const FrameParams& params,
                                       int32_t* overlay_value) {
  if (!ring_.IsFilled() || !HasDepth()) return CopyThrough(images);
  return RenderBokeh(params, ring_.ReadNext(), images.output, overlay_value);
}

bool DepthPipeline::HasDepth() const {
  const std::lock_guard lock(depth_mutex_);
  return static_cast<bool>(newest_depth_);
}

// Sets up the renderer afresh for each frame. The lock is held through the rendering, so the
// worker cannot replace the map while it is read; a finished map waits until then. The map is
// tested again here because HasDepth has let go of its lock.
StatusCode DepthPipeline::RenderBokeh(const FrameParams& params, const FrameRing::Slot& frame,
                                      const PlanarImage& output, int32_t* overlay_value) {
  if (cancelled_) return kRenderingRefused;
  Bokeh_SetSpreadRatios(owner_.bokeh, kFullBlurRatio, kNoBlurRatio);
  Bokeh_SetKernelParam(owner_.bokeh, kKernelParam);
  Bokeh_SetSpreadGain(owner_.bokeh, kSpreadGain);
  Bokeh_SetParamPair(owner_.bokeh, params.number_overlay, params.number_overlay);
  if (overlay_value) *overlay_value = 0;

  RenderState state = {frame.focus.x, frame.focus.y, params.strength / kStrengthPerLevel, params.mode};
  const std::lock_guard lock(depth_mutex_);
  if (!newest_depth_) {
    Image_Copy(frame.image.get(), &output, /*whole=*/false);
    return kOk;
  }
  return Bokeh_RenderWithDepth(owner_.bokeh, frame.image.get(), newest_depth_.get(), &output, &state);
}

int64_t DepthPipeline::DepthPipeline_InitTask(const PlanarImage& main, const PlanarImage& aux,
                                              const PlanarImage& /*output*/, int32_t /*argument*/,
                                              void* pipeline, int64_t /*user_word*/) {
  auto* self = static_cast<DepthPipeline*>(pipeline);
  // Any failure on this thread reaches the caller of SubmitAndRender as kInvalidArgument.
  if (const StatusCode status = self->DepthPipeline_CreateStereo(main, aux); status != kOk) return status;
  return self->CreateFramePool(main, aux) ? kOk : kPreconditionFailed;
}

StatusCode DepthPipeline::DepthPipeline_CreateStereo(const PlanarImage& main, const PlanarImage& aux) {
  stereo_ = Stereo_Create(nullptr, main.width, main.height, aux.width, aux.height, kStereoModeVideo,
                          &setup_.calibration);
  if (!stereo_) return kInvalidArgument;
  // A frame too small to be rectified leaves the segmentation road; memory that ran out leaves no road.
  if (setup_.geometry && Stereo_SetCropGeometry(stereo_, &*setup_.geometry) == kOutOfMemory)
    return kInvalidArgument;
  return kOk;
}

// With two items, one can be filled while the worker computes the other. The pool stays set even
// when an allocation fails; the task's result tells that it is unusable.
bool DepthPipeline::CreateFramePool(const PlanarImage& main, const PlanarImage& aux) {
  frame_pool_ = Retain(new ItemPool);
  const RefPtr<FrameItem> first = Retain(new FrameItem(frame_pool_.get()));
  const RefPtr<FrameItem> second = Retain(new FrameItem(frame_pool_.get()));
  return first->SetImages(main, aux) && second->SetImages(main, aux) &&
         frame_pool_->AddItemVector({first.get(), second.get()});
}

// The engine's status stays here: after a failure its map is the last good one, or flat.
StatusCode DepthPipeline::ComputeDepth(const FrameItem& item) {
  // A local that outlives the Stereo_Process call below, as the engine is given its address.
  const FocusRegions regions = item.focus.regions();
  Stereo_SetFocusRegions(stereo_, &regions);
  const StatusCode model =
      Stereo_SetSegmentation(stereo_, kSegmentationOn, kSegmentationModel, kSegmentationValue);
  const StatusCode status =
      Stereo_Process(stereo_, item.main.get(), item.aux.get(), item.focus.degree, IsFocusStable());
  // The stereo road does without the model. The segmentation road's run may lack memory as its making does.
  const StatusCode run = status == kOutOfMemory ? status : kOk;
  // Without regions the status is always good. With them a failure of the model comes first, and
  // of the run's failures only lack of memory is passed on.
  depth_status_ = regions.count == 0 ? kOk : model != kOk ? model : run;
  // After a cancel the map is not published.
  if (cancelled_) return status;

  const PlanarImage* depth = Stereo_GetDepthMap(stereo_);
  const std::lock_guard lock(depth_mutex_);
  return newest_depth_.CopyFrom(*depth);
}

// Counts one computation. A jump that is signalled while it runs is left for the next.
bool DepthPipeline::IsFocusStable() {
  // The exchange reads and clears the flag in one step, so a jump signalled at the same moment is
  // not lost. After a jump the next 60 computations return false and raise the count to 60; the
  // 61st returns true. The count stops there, so it cannot overflow.
  if (focus_jumped_.exchange(false)) computations_since_jump_ = 0;
  if (computations_since_jump_ == kComputationsUntilStable) return true;
  ++computations_since_jump_;
  return false;
}

}  // namespace zeltora
