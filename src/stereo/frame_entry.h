// Where a pair of frames enters the engine, on any road: it is checked, and brought to eight bits.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "stereo/host_image.h"
#include "stereo/recalib/point.h"

namespace zeltora {

class AdmittedFrames {
 public:
  // False for a null or incomplete frame, formats that differ or are unknown, a size other than the expected
  // one, or lack of memory.
  [[nodiscard]] bool Admit(HostHeap heap, const PlanarImage* main_frame, ImageSize main_size,
                           const PlanarImage* aux_frame, ImageSize aux_size);

  // The caller's frames, or NV12 copies of those with 16-bit samples.
  const PlanarImage* main = nullptr;
  const PlanarImage* aux = nullptr;

 private:
  HostImage main_copy_;
  HostImage aux_copy_;
};

}  // namespace zeltora
