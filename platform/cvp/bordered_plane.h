// A copy of a plane whose edge pixels are repeated outward, so that a window needs no bounds checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/buffer.h"
#include "disparity.h"

namespace zeltora::cvp {

class BorderedPlane {
 public:
  static constexpr int kBorder = 3;

  [[nodiscard]] bool Allocate(int max_width, int max_height) {
    return storage_.Allocate(max_width + 2 * kBorder + kLanes, max_height + 2 * kBorder);
  }

  // The copy can be read kBorder pixels beyond each edge, and a further vector beyond the right one.
  Plane<const uint8_t> Assign(Plane<const uint8_t> source) {
    const Plane<uint8_t> copy = storage_.view().Window(kBorder, kBorder, source.width, source.height);
    for (int y = -kBorder; y < source.height + kBorder; ++y) {
      const uint8_t* from = source.row(std::clamp(y, 0, source.height - 1));
      uint8_t* to = copy.row(y);
      std::memset(to - kBorder, from[0], kBorder);
      std::memcpy(to, from, source.width);
      std::memset(to + source.width, from[source.width - 1], kBorder);
    }
    return copy;
  }

 private:
  PlaneBuffer<uint8_t, StandardHeap> storage_;
};

}  // namespace zeltora::cvp
