// From raw disparities to depth codes, at half the rectified size: discards what is unreliable, fills the
// holes, stretches the bulk of the disparities over the codes, steadies the map with the previous one, fits
// it to the colour image, smooths it, and enlarges it into the job's result.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "stereo/disparity_job.h"
#include "stereo/hole_filling.h"
#include "stereo/temporal_blend.h"
#include "stereo/work_block.h"

namespace zeltora {

struct PostProcessMaps {
  // Whether a rectified size has pixels at half of it: not with a side shorter than 2.
  static bool HasMaps(int width, int height);

  // For jobs of this rectified size.
  [[nodiscard]] bool Allocate(HostHeap heap, int width, int height);

  WorkBlock block;
  GuidedMap current;  // disparities, until they become depth codes
  GuidedMap previous;
  Plane<uint8_t> validity;  // kValid or 0
  Plane<float> confidence;
  Plane<ValidSums> integral;
  bool first_run = true;  // there is no previous map
};

// Starts from `maps.current.map` and `maps.validity`. Lack of memory skips a refinement, or leaves the result
// as it was.
void Dfs_PostProcess(PostProcessMaps& maps, const DisparityJob& job);

// Its first half: leaves the depth codes in `maps.current.map`, and their confidence. False for lack of
// memory. Without `job` no edge of the map is taken for the strip that the auxiliary camera misses.
[[nodiscard]] bool CodeDisparities(const PostProcessMaps& maps, Orientation orientation,
                                   const DisparityJob* job = nullptr);

}  // namespace zeltora
