// The cost of matching two pixels. A pixel's signature says which of the other 48 pixels of its 7 x 7 window
// are darker than it; the cost is the number of bits in which two signatures differ. It does not depend on
// the cameras' gain.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "disparity.h"

namespace zeltora::cvp {

inline constexpr int kMaxMatchCost = 48;

class CensusCosts {
 public:
  [[nodiscard]] bool Allocate(int max_width);

  // Writes kDisparities costs for each pixel of row y. Both images come from a BorderedPlane.
  void ComputeRow(Plane<const uint8_t> left, Plane<const uint8_t> right, int y, uint8_t* costs);

 private:
  // The signatures of one image row: row i holds byte i of each.
  PlaneBuffer<uint8_t, StandardHeap> left_;
  PlaneBuffer<uint8_t, StandardHeap> right_;
};

}  // namespace zeltora::cvp
