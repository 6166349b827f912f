// An image at successive halvings of its size, and the derivatives of one such level.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/status.h"
#include "stereo/recalib/bordered_plane.h"
#include "threading/worker_pool.h"

namespace zeltora {

// All levels lie in one block, each with a mirrored border.
class Pyramid {
 public:
  [[nodiscard]] bool Allocate(HostHeap heap, ImageSize base, ImageSize border, int max_level);

  int max_level() const { return static_cast<int>(levels_.size()) - 1; }
  ImageSize border() const { return border_; }
  Plane<uint8_t> level(int index) const { return levels_[index]; }

 private:
  ImageSize border_;
  HostBuffer<Plane<uint8_t>> levels_;
  HostBuffer<uint8_t> pixels_;
};

// kInvalidArgument if a level is not larger than the border, or the border is narrower than 3.
StatusCode Pyr_Build(WorkerPool* pool, Plane<const uint8_t> image, const Pyramid& pyramid);

// Blurs with the 5 x 5 binomial kernel and keeps the even pixels. Both planes are bordered; the border of
// `half` is spoilt.
void Pyr_Down(WorkerPool* pool, Plane<const uint8_t> level, Plane<uint8_t> half);

// Derivatives are a bordered plane of (dx, dy) pairs: twice as wide as their level, and their border too.
inline BorderedShape DerivativeShape(ImageSize level, ImageSize border) {
  return {{2 * level.width, level.height}, {2 * border.width, border.height}};
}

// Spoils the border of `derivatives`.
void Lk_Scharr(WorkerPool* pool, Plane<const uint8_t> level, Plane<int16_t> derivatives);

// Zeroes the border.
void Lk_PadDerivatives(Plane<int16_t> derivatives, ImageSize border);

}  // namespace zeltora
