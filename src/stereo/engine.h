// The state behind a StereoEngine handle.
//
// At most one task of an engine is on its pool: a disparity job on the stereo road, a re-calibration on the
// internal-depth road. There is no lock: the caller waits for the task before it touches what the task uses.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/buffer.h"
#include "base/records.h"
#include "stereo/dfs_backend.h"
#include "stereo/frame_entry.h"
#include "stereo/map_sampling.h"
#include "stereo/rectify/rectifier.h"
#include "stereo/segmentation.h"
#include "stereo/stereo.h"
#include "stereo/work_block.h"
#include "threading/worker_pool.h"

namespace zeltora {

// All of the depth map's size. But for `depth` they are in the rectified geometry.
struct StereoPlanes {
  WorkBlock block;
  Plane<uint8_t> colour;  // three bytes a pixel
  Plane<uint8_t> left;
  Plane<uint8_t> right;
  Plane<uint8_t> previous_left;
  Plane<uint8_t> result;    // of the latest disparity job
  Plane<uint8_t> snapshot;  // of `result`, for while the next job runs
  Plane<uint8_t> depth;
};

// Where each rectified pixel lies in the two frames.
struct Rectification {
  CoordinateMaps main;
  CoordinateMaps aux;
};

// The background work of the internal-depth road.
struct Recalibration {
  // The task's, while one is pending.
  HostImage main_copy;
  HostImage aux_copy;
  Rectification found;
  DisparityRange found_range;
  std::atomic<bool> results_ready = false;

  WorkBlock block;  // of the maps in `found` and `in_use`
  Rectification in_use;
  bool inputs_available = false;  // `in_use` has been filled
  bool reset_requested = false;
};

struct FocusCopy {
  std::array<FocusRect, kMaxFocusRegions> rects{};
  std::array<int32_t, kMaxFocusRegions> values{};
  int32_t count = -1;
};

struct StereoEngine {
  static constexpr int32_t kNoTask = -1;

  explicit StereoEngine(HostHeap engine_heap) : heap(engine_heap), dfs(engine_heap) {}
  ~StereoEngine();

  // A task that cannot be posted never runs.
  void Post(WorkerFunction task);
  void WaitForTask();

  // The record of `planes.colour` when it holds pixels of this format.
  PlanarImage ColourImage(PixelFormat format) const;

  // Measures how far `planes.left` has moved since the previous pair, starting from a guess, and sets `job`
  // up for the rectified planes as they are now.
  void PrepareJob(const PlanarImage& colour, Shift guess);

  const HostHeap heap;
  ImageSize main_size;
  ImageSize aux_size;
  RectifierCalibration calibration;
  Orientation orientation = Orientation::k0;
  FocusCopy focus;
  bool segmentation_on = false;
  std::array<std::array<uint32_t, kStereoTuningTableSize>, 2> tuning_tables{};  // kept, but of no effect

  StereoPlanes planes;
  PlanarImage depth_map{};  // the record of `planes.depth`
  Rectifier* rectifier = nullptr;
  DisparityRange range;
  FrameMotion motion;
  bool first_pair = true;

  DisparityJob job;
  DfsRunContext dfs;
  Segmenter segmenter;
  Recalibration recalibration;

  WorkerPoolPtr pool;
  int32_t pending_task = kNoTask;
};

}  // namespace zeltora
