#include "cleanup.h"

#include <algorithm>
#include <cstdlib>

#include "base/neon.h"
#include "base/numeric.h"

namespace zeltora::cvp {
namespace {

// Neighbours whose disparities differ by no more than this lie on one surface.
constexpr int kSurfaceStep = 1;
constexpr int kMinSurfacePixels = 50;

// A gap lies in a surface when the disparities at its two ends differ by no more than kGapStep.
constexpr int kGapStep = 2;
constexpr int kMaxGapInSurface = 16;  // pixels
constexpr int kMaxGapAtEdge = 2;

// An area is blank when no cell in a block of 3 x 3 has two nearby pixels that differ by more than noise.
constexpr int kCellSide = kLanes;
constexpr int kNoiseContrast = 3;

uint8x16_t Median(uint8x16_t a, uint8x16_t b, uint8x16_t c) {
  return vmaxq_u8(vminq_u8(a, b), vminq_u8(vmaxq_u8(a, b), c));
}

// The median of nine is that of the largest minimum, the middle median and the least maximum of the rows.
uint8x16_t Median3x3(const uint8_t* centre, ptrdiff_t pitch) {
  uint8x16_t largest_minimum = vdupq_n_u8(0);
  uint8x16_t least_maximum = vdupq_n_u8(255);
  uint8x16_t medians[3];
  for (int i = 0; i < 3; ++i) {
    const uint8_t* row = centre + (i - 1) * pitch;
    const uint8x16_t a = vld1q_u8(row - 1), b = vld1q_u8(row), c = vld1q_u8(row + 1);
    largest_minimum = vmaxq_u8(largest_minimum, vminq_u8(vminq_u8(a, b), c));
    least_maximum = vminq_u8(least_maximum, vmaxq_u8(vmaxq_u8(a, b), c));
    medians[i] = Median(a, b, c);
  }
  return Median(largest_minimum, Median(medians[0], medians[1], medians[2]), least_maximum);
}

// Closes the short runs of unknown pixels in one row or column. A run between two surfaces goes to the
// farther one, which is the one that the nearer hides from the right camera.
void CloseGaps(uint8_t* line, int length, ptrdiff_t stride) {
  int last_known = -1;
  for (int i = 0; i < length; ++i) {
    const int after = line[i * stride];
    if (after == kUnknown) continue;
    const int gap = i - last_known - 1;
    if (gap > 0 && last_known >= 0) {
      const int before = line[last_known * stride];
      const bool one_surface = std::abs(after - before) <= kGapStep;
      if (gap <= (one_surface ? kMaxGapInSurface : kMaxGapAtEdge)) {
        const int value = one_surface ? (before + after) / 2 : std::min(before, after);
        for (int j = last_known + 1; j < i; ++j) line[j * stride] = value;
      }
    }
    last_known = i;
  }
}

// Those whose disparity points at no pixel of the right image.
void ClearLeftMargin(DisparityMap map) {
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < std::min(map.width, kDisparities); ++x) {
      if (map.at(x, y) - 1 > x) map.at(x, y) = kUnknown;
    }
  }
}

Plane<uint8_t> Clipped(Plane<uint8_t> plane, int x, int y, int side) {
  return plane.Window(x, y, std::min(side, plane.width - x), std::min(side, plane.height - y));
}

// Only changes along a row tell disparities apart.
bool HasTexture(Plane<const uint8_t> cell) {
  for (int y = 0; y < cell.height; ++y) {
    for (int x = 0; x < cell.width; ++x) {
      if (std::abs(cell.at(x + 1, y) - cell.at(x - 1, y)) > kNoiseContrast) return true;
    }
  }
  return false;
}

}  // namespace

bool MapCleaner::Allocate(int max_width, int max_height) {
  return copy_.Allocate(max_width, max_height) &&
         region_.Allocate(static_cast<size_t>(max_width) * max_height) &&
         near_texture_.Allocate(DivCeil(max_width, kCellSide) + 2, DivCeil(max_height, kCellSide) + 2);
}

void MapCleaner::Clean(Plane<const uint8_t> image, DisparityMap map) {
  TakeMedians(map);
  RemoveSpeckles(map);
  for (int y = 0; y < map.height; ++y) CloseGaps(map.row(y), map.width, 1);
  for (int x = 0; x < map.width; ++x) CloseGaps(&map.at(x, 0), map.height, map.pitch);
  ClearLeftMargin(map);
  ClearBlankAreas(image, map);
}

void MapCleaner::TakeMedians(DisparityMap map) {
  const Plane<const uint8_t> raw = copy_.Assign(map);
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < map.width; x += kLanes) vst1q_u8(&map.at(x, y), Median3x3(&raw.at(x, y), raw.pitch));
    map.at(map.width, y) = kUnknown;
  }
}

// Floods each surface from its first pixel, marking what it has reached with a spare bit.
void MapCleaner::RemoveSpeckles(DisparityMap map) {
  constexpr uint8_t kReached = 0x80;
  uint8_t** region = region_.data();
  for (int y = 0; y < map.height; ++y) {
    for (uint8_t* seed = map.row(y); seed < map.row(y) + map.width; ++seed) {
      if (*seed == kUnknown || *seed & kReached) continue;
      int size = 0;
      *seed |= kReached;
      region[size++] = seed;
      for (int next = 0; next < size; ++next) {
        uint8_t* pixel = region[next];
        const int value = *pixel & ~kReached;
        for (uint8_t* other : {pixel - 1, pixel + 1, pixel - map.pitch, pixel + map.pitch}) {
          if (*other == kUnknown || std::abs(*other - value) > kSurfaceStep) continue;
          *other |= kReached;
          region[size++] = other;
        }
      }
      if (size < kMinSurfacePixels) std::for_each_n(region, size, [](uint8_t* pixel) { *pixel = kUnknown; });
    }
  }
  for (int y = 0; y < map.height; ++y) {
    for (uint8_t& value : std::span(map.row(y), map.width)) value &= ~kReached;
  }
}

void MapCleaner::ClearBlankAreas(Plane<const uint8_t> image, DisparityMap map) {
  const Plane<uint8_t> near_texture = near_texture_.view();
  FillPlane(near_texture, 0);
  for (int y = 0; y < map.height; y += kCellSide) {
    for (int x = 0; x < map.width; x += kCellSide) {
      const Plane<uint8_t> cell = Clipped(map, x, y, kCellSide);
      if (HasTexture(image.Window(x, y, cell.width, cell.height))) {
        FillPlane(near_texture.Window(x / kCellSide, y / kCellSide, 3, 3), 1);
      }
    }
  }
  for (int y = 0; y < map.height; y += kCellSide) {
    for (int x = 0; x < map.width; x += kCellSide) {
      if (!near_texture.at(x / kCellSide + 1, y / kCellSide + 1))
        FillPlane(Clipped(map, x, y, kCellSide), kUnknown);
    }
  }
}

}  // namespace zeltora::cvp
