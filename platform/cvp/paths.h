// Semi-global aggregation. Along a path through the image, a disparity costs its matching cost plus a
// surcharge: the cheapest way of getting to it from the previous pixel, where a step of one disparity pays
// a small penalty and a jump a large one. The jump is cheaper where the image has an edge.
//
// A sweep runs two paths, one along the rows and one along the columns. Their surcharges together fit a
// byte, so a sweep downward and a sweep upward give four paths at one stored byte for each cost.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "disparity.h"

namespace zeltora::cvp {

inline constexpr int kPaths = 4;
inline constexpr int kMaxSurcharge = 120;  // of one path

class PathSweep {
 public:
  enum Direction { kDownAndRight = 1, kUpAndLeft = -1 };

  [[nodiscard]] bool Allocate(int max_width);

  // `image` comes from a BorderedPlane.
  void Begin(Plane<const uint8_t> image, Direction direction);

  // Takes the rows in the order of the sweep. Both arrays hold kDisparities bytes for each pixel.
  void AddRow(int y, const uint8_t* costs, uint8_t* surcharges);

 private:
  Plane<const uint8_t> image_;
  Direction direction_ = kDownAndRight;
  HeapBuffer<uint8_t> column_paths_;  // the path costs of the previous row
};

}  // namespace zeltora::cvp
