/*
 * Finds how much of the two images holds a picture, copies that part into bordered planes and runs
 * the stages of matching over it. The downward sweep has to finish first, since the upward one
 * reads the costs and surcharges it stored for the same rows. The buffers are sized once for the
 * largest image and are packed by the width of the current picture, so their layout changes from
 * call to call.
 */
#include "matcher.h"

#include <algorithm>

namespace zeltora::cvp {
namespace {

struct Extent {
  int width = 0;
  int height = 0;
};

// Grows `extent` until it covers every pixel that is not zero.
void CoverPicture(Plane<const uint8_t> image, Extent& extent) {
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.row(y);
    uint8_t any = 0;
    for (int x = 0; x < image.width; ++x) any |= row[x];
    if (!any) continue;
    // Stops at the width already covered, so the extent never shrinks. With 300 columns covered
    // and the row's last nonzero pixel at x = 499, `end` becomes 500.
    int end = image.width;
    while (end > extent.width && row[end - 1] == 0) --end;
    extent = {end, std::max(extent.height, y + 1)};
  }
}

}  // namespace

bool Matcher::Allocate(int width, int height) {
  const size_t row_costs = static_cast<size_t>(width) * kDisparities;
  return left_.Allocate(width, height) && right_.Allocate(width, height) && census_.Allocate(width) &&
         sweep_.Allocate(width) && picker_.Allocate(width) && cleaner_.Allocate(width, height) &&
         costs_.Allocate(row_costs * height) && downward_.Allocate(row_costs * height) &&
         upward_.Allocate(row_costs) && map_.Allocate(width + 2 + kLanes, height + 2);
}

Plane<const uint8_t> Matcher::Match(Plane<const uint8_t> left, Plane<const uint8_t> right) {
  Extent extent;
  CoverPicture(left, extent);
  // Both images grow the same extent, so the two crops have equal sizes and a column that is
  // filled in just one of them is kept.
  CoverPicture(right, extent);
  if (extent.width == 0) return {};
  left = left_.Assign(left.Window(0, 0, extent.width, extent.height));
  right = right_.Assign(right.Window(0, 0, extent.width, extent.height));

  // Clears the frame along with the map. The window starts at (1, 1), which leaves around it the
  // border of kUnknown that the cleaner relies on to stop at the edges.
  FillPlane(map_.view(), kUnknown);
  const DisparityMap map = map_.view().Window(1, 1, extent.width, extent.height);
  SweepDown(left, right);
  SweepUp(left, map);
  cleaner_.Clean(left, map);
  return map;
}

void Matcher::SweepDown(Plane<const uint8_t> left, Plane<const uint8_t> right) {
  sweep_.Begin(left, PathSweep::kDownAndRight);
  for (int y = 0; y < left.height; ++y) {
    const size_t row = static_cast<size_t>(y) * left.width * kDisparities;
    census_.ComputeRow(left, right, y, &costs_[row]);
    sweep_.AddRow(y, &costs_[row], &downward_[row]);
  }
}

void Matcher::SweepUp(Plane<const uint8_t> left, DisparityMap map) {
  sweep_.Begin(left, PathSweep::kUpAndLeft);
  for (int y = left.height - 1; y >= 0; --y) {
    const size_t row = static_cast<size_t>(y) * left.width * kDisparities;
    // Each row overwrites `upward_`, so the row's winners must be picked before the next AddRow.
    sweep_.AddRow(y, &costs_[row], upward_.data());
    picker_.PickRow({&costs_[row], &downward_[row], upward_.data()}, map.width, map.row(y));
  }
}

}  // namespace zeltora::cvp
