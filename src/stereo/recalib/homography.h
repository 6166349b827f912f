// Plane projective maps of image points.
#pragma once

#include <span>

#include "stereo/recalib/mat3.h"
#include "stereo/recalib/point.h"

namespace zeltora {

struct HomographyPair {
  Mat3 main = Mat3_Identity();
  Mat3 aux = Mat3_Identity();

  friend bool operator==(const HomographyPair&, const HomographyPair&) = default;
};

// Points are mapped in single precision.
inline void Recalib_MapPointsF32(std::span<Point2f> points, const Mat3F& homography) {
  for (Point2f& point : points) {
    // The third coordinate is the projective scale: (4, 6) with z = 2 lands on (2, 3). Points must
    // stay off the line where z is 0.
    const auto [x, y, z] = Mat3_MulVec(homography, {point.x, point.y, 1});
    point = {x / z, y / z};
  }
}

inline void Recalib_MapPoints(std::span<Point2f> points, const Mat3& homography) {
  Recalib_MapPointsF32(points, Mat3_Cast<float>(homography));
}

// Takes the pairs by value, so the caller's points stay as they were. Order is kept, and equal
// indices still form a pair.
inline PointPairs Recalib_MapMatchedPoints(PointPairs pairs, const HomographyPair& homographies) {
  Recalib_MapPoints(pairs.main, homographies.main);
  Recalib_MapPoints(pairs.aux, homographies.aux);
  return pairs;
}

}  // namespace zeltora
