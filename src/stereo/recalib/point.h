// Positions and sizes in an image. The origin is the centre of the top-left pixel.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace zeltora {

struct Point2f {
  float x = 0;
  float y = 0;

  friend Point2f operator+(Point2f a, Point2f b) { return {a.x + b.x, a.y + b.y}; }
  friend Point2f operator-(Point2f a, Point2f b) { return {a.x - b.x, a.y - b.y}; }
  friend Point2f operator*(Point2f a, float factor) { return {a.x * factor, a.y * factor}; }
  friend bool operator==(Point2f, Point2f) = default;
};

using PointList = std::vector<Point2f>;

// The same scene points in both views: two lists of one length.
struct PointPairs {
  PointList main;
  PointList aux;

  int count() const { return static_cast<int>(main.size()); }
};

struct ImageSize {
  int width = 0;
  int height = 0;

  friend bool operator==(ImageSize, ImageSize) = default;
};

inline float Length(Point2f vector) { return std::sqrt(vector.x * vector.x + vector.y * vector.y); }

inline float FarthestCornerDistance(ImageSize size, Point2f from) {
  return Length({std::max(from.x, size.width - from.x), std::max(from.y, size.height - from.y)});
}

}  // namespace zeltora
