// Gives each pixel without a disparity the mean of the nearest valid ones.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/plane.h"

namespace zeltora {

// An entry of an integral image: over the valid pixels above and to the left, its own row and column
// included.
struct ValidSums {
  uint32_t count;
  uint32_t disparity;
};

// The strip along one edge of the map whose pixels would find their match beyond the edge of the auxiliary
// image, were they as near as the nearest surface. What shows there runs in along the baseline from the
// rest of the picture; the farther surfaces beside it across the baseline are seen much nearer the edge.
struct BorderBand {
  enum class Edge { kLeft, kRight, kTop, kBottom };

  bool Holds(int x, int y, int width, int height) const;

  // The band's part of a plane of the map's size.
  template <class T>
  Plane<T> Of(Plane<T> plane) const {
    const int lines = LinesIn(plane);
    switch (edge) {
      case Edge::kLeft:
        return plane.Window(0, 0, lines, plane.height);
      case Edge::kRight:
        return plane.Window(plane.width - lines, 0, lines, plane.height);
      case Edge::kTop:
        return plane.Window(0, 0, plane.width, lines);
      case Edge::kBottom:
        return plane.Window(0, plane.height - lines, plane.width, lines);
    }
    return {};
  }

  // The rest of it.
  template <class T>
  Plane<T> Beyond(Plane<T> plane) const {
    const int lines = LinesIn(plane);
    switch (edge) {
      case Edge::kLeft:
        return plane.Window(lines, 0, plane.width - lines, plane.height);
      case Edge::kRight:
        return plane.Window(0, 0, plane.width - lines, plane.height);
      case Edge::kTop:
        return plane.Window(0, lines, plane.width, plane.height - lines);
      case Edge::kBottom:
        return plane.Window(0, 0, plane.width, plane.height - lines);
    }
    return {};
  }

  Edge edge = Edge::kLeft;
  int depth = 0;  // rows or columns; 0 for none

 private:
  template <class T>
  int LinesIn(Plane<T> plane) const {
    return std::min(depth, edge == Edge::kLeft || edge == Edge::kRight ? plane.width : plane.height);
  }
};

// A hole, where `validity` is 0, takes the smallest square around it that holds five valid pixels, or else
// the largest, and `fallback` if that holds none. Row 0 and column 0 lie in no square. A hole in `band`
// looks along its own line across the band first: it takes the shortest piece of that line, grown as the
// squares are, that holds five valid pixels, and a square only if the whole line holds fewer. `integral` is
// work memory.
void FillHoles(Plane<uint8_t> disparity, Plane<const uint8_t> validity, uint8_t fallback,
               Plane<ValidSums> integral, BorderBand band = {});

}  // namespace zeltora
