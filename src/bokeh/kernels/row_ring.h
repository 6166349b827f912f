// The frame of a separable filter: each source row is filtered along x once, into a ring of rows, and each
// output row combines the ring's rows along y. The plane's first and last rows repeat.
#pragma once

#include <algorithm>
#include <array>

#include "bokeh/kernels/blocks.h"
#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

// From top to bottom. Each row has room for whole blocks.
template <class T, int kRadius>
using RowRing = std::array<T*, 2 * kRadius + 1>;

// Calls filter_row(T* out, const uint8_t* in) and combine(const RowRing&, uint8_t* out).
template <class T, int kRadius, class FilterRow, class Combine>
void FilterThroughRing(InPlane source, OutPlane destination, Stripe stripe, FilterRow filter_row,
                       Combine combine) {
  RowRing<T, kRadius> ring;
  const size_t length = RoomyLength(source.width);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = reinterpret_cast<T*>(stripe.scratch) + i * length;

  for (int y = stripe.first - 2 * kRadius; y < stripe.end; ++y) {
    std::ranges::rotate(ring, ring.begin() + 1);
    filter_row(ring.back(), ClampedRow(source, y + kRadius));
    if (y >= stripe.first) combine(ring, destination.row(y));
  }
}

// Calls edge(x) for the positions of a row that lie within `reach` of an end.
template <class Edge>
void ForEachEdgePosition(int length, int reach, Edge edge) {
  for (int x = 0; x < std::min(reach, length); ++x) edge(x);
  for (int x = std::max(length - reach, reach); x < length; ++x) edge(x);
}

}  // namespace zeltora::bokeh
