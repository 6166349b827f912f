// Sparse optical flow after Lucas and Kanade, in Bouguet's pyramidal form. A point's displacement is found on
// the coarsest level and refined on each finer one, by Newton steps on the mismatch of a window around it.
#pragma once

#include <cstdint>
#include <span>

#include "base/buffer.h"
#include "base/status.h"
#include "stereo/recalib/point.h"
#include "threading/worker_pool.h"

namespace zeltora {

inline constexpr uint32_t kLkUseInitialGuess = 4;   // start from the next points as given
inline constexpr uint32_t kLkReportEigenvalue = 8;  // as each point's error

struct LkParams {
  ImageSize window = {11, 11};
  int max_level = 3;
  int max_iterations = 30;
  double epsilon = 0.01;         // a step this short, in pixels, is the last
  double min_eigenvalue = 1e-4;  // of the gradient matrix per pixel: below it a window has too little texture
  uint32_t flags = 0;
};

// The outputs have one entry for each previous point.
struct LkPoints {
  std::span<const Point2f> previous;
  Point2f* next = nullptr;
  uint8_t* status = nullptr;  // 1, or 0 for a point that was lost on the base level
  float* error = nullptr;     // may be null; 0 for a point outside the image, and no matching error otherwise
};

// The images have one size; `pool` may be null. kInvalidArgument without points, for a window under 3 x 3
// and, with the statuses already set, when the coarsest level is not larger than the window.
StatusCode Track_PyramidalLK(WorkerPool* pool, HostHeap heap, Plane<const uint8_t> previous,
                             Plane<const uint8_t> next, const LkPoints& points, const LkParams& params = {});

}  // namespace zeltora
