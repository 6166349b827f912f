// Picks each pixel's disparity from the aggregated costs, and keeps it only if it is convincing: clearly
// better than any disparity but its two neighbours, and also the choice of the right image's pixel that it
// points at. The second test is what finds occlusions.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "disparity.h"

namespace zeltora::cvp {

// Of one image row; kDisparities bytes for each pixel.
struct RowCosts {
  const uint8_t* matching;
  const uint8_t* downward;  // the surcharges of the two sweeps
  const uint8_t* upward;
};

class WinnerPicker {
 public:
  [[nodiscard]] bool Allocate(int max_width);

  // Writes a row of a DisparityMap.
  void PickRow(const RowCosts& costs, int width, uint8_t* disparities);

 private:
  HeapBuffer<uint16_t> right_winners_;
};

}  // namespace zeltora::cvp
