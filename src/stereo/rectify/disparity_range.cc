/*
 * Counts the matches' disparities in one-pixel bins and slides a short window over them to find
 * where they cluster. If the histogram cannot be allocated, both bounds stay as they came.
 */
#include "stereo/rectify/disparity_range.h"

#include <algorithm>
#include <numeric>

#include "base/buffer.h"
#include "base/numeric.h"

namespace zeltora {
namespace {

constexpr int kWindowBins = 5;
constexpr uint32_t kMatchesAtLowerBound = 6;
constexpr uint32_t kMatchesAtUpperBound = 3;
// With a minimum of 10 and a maximum of 100, the span of 90 is cut to 64 and the maximum becomes
// 10 + 64 - 1 = 73.
constexpr int32_t kMaxDisparities = 64;

}  // namespace

void Rectifier_DisparityRange(bool horizontal, int width, std::span<const Point2f> main,
                              std::span<const Point2f> aux, int32_t* min, int32_t* max) {
  HostBuffer<uint32_t> histogram;
  if (!histogram.AllocateZeroed(width + 1)) return;
  const int half = width / 2;
  for (size_t i = 0; i < main.size(); ++i) {
    const Point2f difference = main[i] - aux[i];
    const double disparity = horizontal ? difference.x : difference.y;
    ++histogram[std::clamp(SaturateCast<int>(disparity + 0.5), -half, half) + half];
  }

  // The outermost bins hold all that lies beyond them, and belong to no window.
  bool has_lower_bound = false;
  for (int first = 1; first <= width - kWindowBins; ++first) {
    const uint32_t matches = std::accumulate(&histogram[first], &histogram[first + kWindowBins], 0u);
    const int centre = first + kWindowBins / 2 - half;
    // The first window with enough matches fixes the minimum, while the maximum is overwritten
    // until the last such window. At width 640, the window from bin 330 has its centre at 330 + 2
    // - 320 = 12.
    if (matches >= kMatchesAtLowerBound && !std::exchange(has_lower_bound, true)) *min = centre;
    if (matches >= kMatchesAtUpperBound) *max = centre;
  }
  *max = WrappingAdd(*min, WrappingSub(std::min(WrappingSub(*max, *min), kMaxDisparities), 1));
}

}  // namespace zeltora
