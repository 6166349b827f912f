// A semi-global stereo matcher: census costs, aggregated along four paths, checked and cleaned.
//
// On the way down the image it computes and stores the costs and the first sweep's surcharges. On the way
// back up it runs the second sweep and picks each row's winners at once.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "bordered_plane.h"
#include "census.h"
#include "cleanup.h"
#include "disparity.h"
#include "paths.h"
#include "winners.h"

namespace zeltora::cvp {

class Matcher {
 public:
  // All the memory for images of this size. Most of it is touched only as far as the pictures fill them.
  [[nodiscard]] bool Allocate(int width, int height);

  // The DisparityMap of the pictures in two images: without the last rows and columns that are zero in both.
  // Valid until the next call.
  Plane<const uint8_t> Match(Plane<const uint8_t> left, Plane<const uint8_t> right);

 private:
  void SweepDown(Plane<const uint8_t> left, Plane<const uint8_t> right);
  void SweepUp(Plane<const uint8_t> left, DisparityMap map);

  BorderedPlane left_;
  BorderedPlane right_;
  CensusCosts census_;
  PathSweep sweep_;
  WinnerPicker picker_;
  MapCleaner cleaner_;
  HeapBuffer<uint8_t> costs_;     // of every pixel
  HeapBuffer<uint8_t> downward_;  // surcharges of every pixel
  HeapBuffer<uint8_t> upward_;    // surcharges of one row
  PlaneBuffer<uint8_t, StandardHeap> map_;
};

}  // namespace zeltora::cvp
