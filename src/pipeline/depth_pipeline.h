// Keeps depth off the caller's thread.
//
// Each call hands its frame pair to a worker thread, renders a stored main frame with the newest depth map
// that the worker has published, and stores its own. Two items carry the pairs: at most one is being worked
// on and one is waiting, and a waiting one is dropped for the next. So a free item always exists and the
// caller never waits for depth.
//
// Creating the stereo engine is slow and needs the frame sizes, so the first call leaves it to a one-shot
// thread. Frames are copied through until that thread is done and a first depth map has arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/status.h"
#include "bokeh/bokeh.h"
#include "calibration/calibration_record.h"
#include "image/image.h"
#include "pipeline/frame_records.h"
#include "pipeline/frame_ring.h"
#include "stereo/stereo.h"
#include "threading/item_pool.h"
#include "threading/queue_node.h"
#include "threading/thread.h"

namespace zeltora {

inline constexpr StatusCode kRenderingRefused = ZELTORA_RENDERING_REFUSED;

// What the pipeline needs of the instance, which outlives it. Read on the caller's thread only.
struct PipelineOwner {
  BokehEngine* bokeh;
  const CalibrationRecord& calibration;
  const CameraCropInfo& crop;
  const TuningWords& tuning;
};

// The images of one call. `output` has the format and size of `main` and may be the same image.
struct FrameImages {
  const PlanarImage& main;
  const PlanarImage& aux;
  const PlanarImage& output;
};

// Its public functions are for the caller's thread.
class DepthPipeline {
 public:
  explicit DepthPipeline(const PipelineOwner& owner);
  DepthPipeline(const DepthPipeline&) = delete;
  DepthPipeline& operator=(const DepthPipeline&) = delete;
  ~DepthPipeline();

  // Starts the worker; kOutOfMemory if there is no thread to be had.
  [[nodiscard]] StatusCode Start();

  // The first pair that is submitted fixes the formats and sizes of all later ones.
  bool Accepts(const PlanarImage& main, const PlanarImage& aux) const;

  // After Start, for a pair that it Accepts. kInvalidArgument for good once the start-up has failed, with the
  // output untouched. kOutOfMemory while the worker's latest computation lacked the memory for its model or
  // its model's run, and whenever this call lacks some. `overlay_value`, which may be null, is set to 0 by a
  // rendering.
  StatusCode SubmitAndRender(const FrameImages& images, const FrameParams& params, FocusBlock focus,
                             int32_t* overlay_value);

  // From now on no depth is published and no frame rendered.
  void Cancel() { cancelled_ = true; }

  // Lets a running depth computation finish, then ends the threads and frees everything.
  void Shutdown();

 private:
  class FrameItem;
  class DepthWorkerNode;

  static constexpr FocusPoint kNoFocus = {-1, -1};  // no jump starts from a point with this x

  // Only the formats and sizes are looked at.
  struct PairShape {
    PlanarImage main;
    PlanarImage aux;
  };

  // A copy for the start-up thread: the instance's records may be set again while it runs.
  struct CameraSetup {
    CalibrationRecord calibration;
    std::optional<CropGeometry> geometry;
  };

  // On the caller's thread.
  void LaunchStartUp(const FrameImages& images);
  void NoteFocus(FocusPoint point);
  StatusCode RenderOrCopy(const FrameImages& images, const FrameParams& params, int32_t* overlay_value);
  StatusCode RenderBokeh(const FrameParams& params, const FrameRing::Slot& frame, const PlanarImage& output,
                         int32_t* overlay_value);
  bool HasDepth() const;

  // On the start-up thread.
  static int64_t DepthPipeline_InitTask(const PlanarImage& main, const PlanarImage& aux,
                                        const PlanarImage& output, int32_t argument, void* pipeline,
                                        int64_t user_word);
  StatusCode DepthPipeline_CreateStereo(const PlanarImage& main, const PlanarImage& aux);
  bool CreateFramePool(const PlanarImage& main, const PlanarImage& aux);

  // On the worker thread.
  StatusCode ComputeDepth(const FrameItem& item);
  bool IsFocusStable();

  const PipelineOwner owner_;
  RefPtr<DepthWorkerNode> worker_;
  std::unique_ptr<TaskThread> start_up_;
  std::optional<PairShape> first_pair_;
  FrameRing ring_;
  FocusPoint last_focus_ = kNoFocus;

  // The start-up thread's until it is done.
  CameraSetup setup_;
  StereoEngine* stereo_ = nullptr;
  RefPtr<ItemPool> frame_pool_;

  int32_t computations_since_jump_ = 0;  // the worker's
  std::atomic<bool> focus_jumped_ = true;
  std::atomic<bool> cancelled_ = false;
  std::atomic<StatusCode> depth_status_ = kOk;  // set by the worker: what keeps depth from coming

  mutable std::mutex depth_mutex_;  // held for a whole rendering, which may rewrite the map
  OwnedImage newest_depth_;
};

}  // namespace zeltora
