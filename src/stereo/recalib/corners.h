// Chooses points worth tracking: the strongest local maxima of the Harris measure that keep their distance.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/status.h"
#include "stereo/recalib/harris.h"
#include "stereo/recalib/point.h"

namespace zeltora {

inline constexpr int kCornersPerQuadrant = 30;

struct CornerParams {
  int max_count = kCornersPerQuadrant;
  double quality = 0.05;    // the share of the strongest response that a corner must exceed
  double min_distance = 0;  // in pixels
  int block_size = kHarrisBlockSize;
  bool harris = true;
  double k = 0.04;
};

struct CornerRecord {
  Point2f position;
  float response = 0;
};

// Writes up to params.max_count corners, strongest first, and on success their count. Only pixels off the
// image's edge qualify, and with a `mask` (of the image's pitch) only those where it is not zero.
StatusCode Corners_Select(HostHeap heap, Plane<const uint8_t> image, CornerRecord* corners, int* count,
                          const CornerParams& params, const uint8_t* mask);

// Corners_Select with the default parameters. Returns the count, which is 0 on failure.
int Corners_DetectHarris(HostHeap heap, Plane<const uint8_t> image, CornerRecord* corners,
                         float min_distance);

// Appends the corners of each quadrant, so that all four contribute whatever the contrast elsewhere.
void Corners_DetectQuadrants(Plane<const uint8_t> image, PointList* points, float min_distance);

}  // namespace zeltora
