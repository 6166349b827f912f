// Compares 11 x 11 patches of two gray images by their normalised correlation, which neither the brightness
// nor the contrast of a view changes: 1 for patches alike but for those, 0 for patches unrelated.
//
// A patch of the first image is laid over the second either at one point between its pixels, sampled
// bilinearly, or at every pixel of a run along a row or a column. Patches that do not fit inside their image
// are not compared.
#pragma once

#include <optional>

#include "base/plane.h"
#include "stereo/recalib/point.h"

namespace zeltora {

inline constexpr int kPatchSide = 11;

struct Pixel {
  int x = 0;
  int y = 0;
};

// The pixel whose square holds the point.
Pixel NearestPixel(Point2f point);

// Of the patch around `at` in `a` and the one around the point `over` in `b`. Nothing when either does not
// fit or is flat.
std::optional<float> PatchCorrelation(Plane<const uint8_t> a, Pixel at, Plane<const uint8_t> b, Point2f over);

struct LineMatch {
  float offset;  // from `at` along the line, refined between the pixels
  float score;   // at the best pixel
};

// The best match in `b` for the patch around `at` in `a`, among the pixels of b's row (or column) through
// `at` that lie at most `reach` pixels away. Nothing when the patch in `a` does not fit or is flat, or when
// no patch on the line fits or all are flat.
std::optional<LineMatch> BestAlongLine(Plane<const uint8_t> a, Pixel at, Plane<const uint8_t> b,
                                       bool along_rows, int reach);

}  // namespace zeltora
