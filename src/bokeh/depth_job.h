// Measures the depth of one pair of frames on a thread of its own, while the caller goes on rendering.
//
// From Post until Collect the job owns the stereo engine, its copies of the frames and its result; the rest
// of the time the caller does. The idle flag, which the job sets last, tells when collecting will not block.
#pragma once

#include <atomic>

#include "bokeh/depth_measures.h"
#include "bokeh/settings.h"
#include "bokeh/work_image.h"
#include "stereo/stereo.h"
#include "threading/worker_pool.h"

namespace zeltora::bokeh {

// What Stereo_HasDepthSpread said of a depth map.
enum class DepthState { kUnknown = -1, kFlat = 0, kSpread = 1, kUnsure = 2 };

struct MeasuredDepth {
  WorkImage map;
  DepthRange bounds;
  DepthState state = DepthState::kUnknown;
};

class DepthJob {
 public:
  explicit DepthJob(HostHeap heap) : heap_(heap) {}
  ~DepthJob();

  // False if the thread cannot be started.
  [[nodiscard]] bool Start();

  // Whether the frames go together, and have the format and sizes of the first ones.
  bool Accepts(const PlanarImage& main, const PlanarImage* auxiliary) const;

  // Creates what is missing of the stereo engine and the copies of the frames. Without a stereo engine it
  // needs the auxiliary frame. False for lack of memory, or frames of a size that the stereo engine refuses.
  [[nodiscard]] bool Prepare(const PlanarImage& main, const PlanarImage* auxiliary,
                             const StereoSettings& settings);

  bool has_stereo_engine() const { return stereo_ != nullptr; }
  bool posted() const { return task_id_ >= 0; }

  // Takes a posted job back if it has finished.
  void Collect();

  // The rest is for when no job is posted.
  void Post(const PlanarImage& main, const PlanarImage& auxiliary, FocusPoint focus,
            const StereoSettings& settings);
  void ResetStereo();
  StatusCode status() const { return status_; }

  // Null unless the last job left a depth that has been neither taken nor dropped.
  const MeasuredDepth* new_depth() const { return has_new_depth_ ? &depth_ : nullptr; }
  void DropNewDepth() { has_new_depth_ = false; }

  // `depth` has a map of the same size, which the next job overwrites.
  void TakeNewDepth(MeasuredDepth& depth);

 private:
  static void Bokeh_DepthTask(void* job);
  StatusCode Measure();

  HostHeap heap_;
  WorkerPoolPtr pool_;
  int32_t task_id_ = -1;
  std::atomic<bool> idle_ = true;

  StereoEngine* stereo_ = nullptr;
  Size auxiliary_size_;  // for which the stereo engine was made
  WorkImage delayed_main_;
  WorkImage delayed_auxiliary_;
  FocusPoint focus_;
  StatusCode status_ = kOk;
  MeasuredDepth depth_;
  bool has_new_depth_ = false;
};

}  // namespace zeltora::bokeh
