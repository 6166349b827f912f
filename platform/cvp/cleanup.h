// Makes a raw disparity map one whose validity can be relied on. Chance matches and guesses in blank areas
// become unknown; small gaps inside a surface are closed, because a user who erodes the validity would lose
// far more than the gap.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "bordered_plane.h"
#include "disparity.h"

namespace zeltora::cvp {

class MapCleaner {
 public:
  [[nodiscard]] bool Allocate(int max_width, int max_height);

  // `image` is the left one, from a BorderedPlane. `map` has a kUnknown frame of one pixel around it, and
  // room for a vector beyond each row.
  void Clean(Plane<const uint8_t> image, DisparityMap map);

 private:
  void TakeMedians(DisparityMap map);
  void RemoveSpeckles(DisparityMap map);
  void ClearBlankAreas(Plane<const uint8_t> image, DisparityMap map);

  BorderedPlane copy_;
  HeapBuffer<uint8_t*> region_;
  PlaneBuffer<uint8_t, StandardHeap> near_texture_;  // a flag for each cell, inside a frame of one
};

}  // namespace zeltora::cvp
