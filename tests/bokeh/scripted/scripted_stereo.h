// A stereo engine that does what the test says, when the test says, and notes what it is asked.
#pragma once

#include <semaphore>
#include <vector>

#include "stereo/stereo.h"
#include "support/test_image.h"

namespace zeltora {

struct StereoEngine {
  // Every Stereo_Create returns the one that was constructed last.
  StereoEngine();

  // A job takes one permit, and then reads `status` and `map`.
  std::counting_semaphore<> permits{0};
  StatusCode status = kOk;
  test::TestImage map{kGray, 40, 24};

  int jobs_posted = 0;
  int resets = 0;
  bool destroyed = false;
  int orientation = -1;
  int region_count = 0;
  bool has_calibration = false;
  float first_tuning_value = 0;
  CropGeometry geometry;
  std::vector<uint8_t> last_auxiliary;
};

}  // namespace zeltora
