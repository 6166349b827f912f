/*
 * Follows points from one image to the next through two pyramids, from the coarsest level down to
 * level 0. For each level Track_PyramidalLK computes the derivatives of the previous image, then
 * lets one PointTracker per band move that band's points. The levels are linked by `points.next`,
 * which holds each estimate in the scale of the level last processed, so they must run in
 * descending order without a gap.
 */
#include "stereo/recalib/lk_tracker.h"

#include <cmath>
#include <limits>

#include "stereo/recalib/bands.h"
#include "stereo/recalib/lk_window.h"
#include "stereo/recalib/pyramid.h"

namespace zeltora {
namespace {

constexpr int kSmallestWindow = 3;
constexpr int kStartMargin = 2;  // a window must start this far inside the right and the bottom edge
// In pixels, for each coordinate of the sum of two successive steps.
constexpr double kOscillation = 0.01;

struct Level {
  int index;
  Plane<const uint8_t> previous;
  Plane<const uint8_t> next;
  Plane<const int16_t> derivatives;  // of `previous`
};

// Moves points across one level.
class PointTracker {
 public:
  PointTracker(const Level& level, const LkPoints& points, const LkParams& params, int16_t* window_storage)
      : level_(level), points_(points), params_(params), window_(params.window, window_storage) {}

  // False if the point is lost.
  bool Track(int i) {
    const float scale = std::ldexp(1.0f, -level_.index);
    const Point2f start = points_.previous[i] * scale;
    Point2f& estimate = points_.next[i];
    // Runs before any return, so even a lost point's estimate reaches the next level in the right
    // scale. With max_level 3, x = 100 starts at 12.5; if level 3 moves it to 13, the finer levels
    // begin at 26, 52 and 104.
    if (level_.index < params_.max_level) {
      estimate = estimate * 2;
    } else {
      estimate = params_.flags & kLkUseInitialGuess ? estimate * scale : start;
    }

    const WindowOrigin origin(start - half_window_);
    if (!IsWithinBorder(origin, kStartMargin)) {
      if (level_.index == 0 && points_.error) points_.error[i] = 0;
      return false;
    }
    const GradientMatrix a = window_.Capture(level_.previous, level_.derivatives, origin);
    const float eigenvalue = SmallerEigenvaluePerPixel(a);
    // Each level overwrites the last, so the value from level 0 remains.
    if ((params_.flags & kLkReportEigenvalue) && points_.error) points_.error[i] = eigenvalue;
    // Iterate divides by this determinant, so a flat window must be turned away first.
    if (Determinant(a) < std::numeric_limits<float>::epsilon()) return false;
    if (eigenvalue < static_cast<float>(params_.min_eigenvalue)) return false;
    return Iterate(a, estimate);
  }

 private:
  static float Determinant(const GradientMatrix& a) { return a.xx * a.yy - a.xy * a.xy; }

  // The smaller root for a symmetric 2 x 2 matrix, whose division by 2 is merged into the pixel
  // count. For xx = 5, yy = 2, xy = 2 the gap is 5 and the root 1, which an 11 x 11 window turns
  // into 1 / 121.
  float SmallerEigenvaluePerPixel(const GradientMatrix& a) const {
    const float gap = std::sqrt((a.xx - a.yy) * (a.xx - a.yy) + 4 * a.xy * a.xy);
    return (a.yy + a.xx - gap) / static_cast<float>(2 * params_.window.width * params_.window.height);
  }

  // A window may hang over the left or top edge by its whole size, which the planes' borders allow
  // for. With a width of 100, a window of 11 and a margin of 2, x runs from -11 to 97.
  bool IsWithinBorder(const WindowOrigin& origin, int margin) const {
    return origin.x >= -params_.window.width && origin.x < level_.next.width - margin &&
           origin.y >= -params_.window.height && origin.y < level_.next.height - margin;
  }

  // Solves a * step = -b by Cramer's rule. The matrix belongs to the previous image and stays
  // fixed; only the mismatch is sampled anew at each corner.
  bool Iterate(const GradientMatrix& a, Point2f& estimate) const {
    const float determinant = Determinant(a);
    Point2f corner = estimate - half_window_;
    Point2f last_step;
    for (int iteration = 0; iteration < params_.max_iterations; ++iteration) {
      const WindowOrigin origin(corner);
      // The estimate keeps the steps taken so far, and a finer level goes on from there.
      if (!IsWithinBorder(origin, 0)) return false;
      const Point2f b = window_.Mismatch(level_.next, origin);
      const Point2f step = {(a.xy * b.y - a.yy * b.x) / determinant, (a.xy * b.x - a.xx * b.y) / determinant};
      corner = corner + step;
      estimate = corner + half_window_;
      if (step.x * step.x + step.y * step.y <= params_.epsilon * params_.epsilon) break;
      // Two steps that nearly cancel mean the point swings about its goal: after -0.295, a step of
      // 0.3 leaves 0.005, and going back half a step lands midway. The first iteration has no
      // earlier step to compare.
      const Point2f net = step + last_step;
      if (iteration > 0 && std::abs(net.x) < kOscillation && std::abs(net.y) < kOscillation) {
        estimate = estimate - step * 0.5f;
        break;
      }
      last_step = step;
    }
    // Running out of iterations still counts as tracked.
    return true;
  }

  const Level& level_;
  const LkPoints& points_;
  const LkParams& params_;
  // Must stay declared after `params_`, which it reads. It leads from the corner to the centre: 5
  // pixels for a width of 11, 4.5 for 10.
  const Point2f half_window_ = {(params_.window.width - 1) * 0.5f, (params_.window.height - 1) * 0.5f};
  LkWindow window_;
};

// A point that is lost on a coarse level merely skips it.
void Lk_TrackPoints(const Level& level, const LkPoints& points, const LkParams& params, Band band,
                    int16_t* window_storage) {
  // Each Capture overwrites the window's storage, so bands must not share a row of it.
  PointTracker tracker(level, points, params, window_storage);
  for (int i = band.first; i < band.end; ++i) {
    if (!tracker.Track(i) && level.index == 0) points.status[i] = 0;
  }
}

// `windows` has a row of storage for each band.
void Lk_TrackLevel(WorkerPool* pool, const Level& level, const LkPoints& points, const LkParams& params,
                   Plane<int16_t> windows) {
  ForEachBand(pool, static_cast<int>(points.previous.size()),
              [&](Band band) { Lk_TrackPoints(level, points, params, band, windows.row(band.index)); });
}

struct WorkMemory {
  bool Allocate(HostHeap heap, ImageSize size, const LkParams& params) {
    return previous.Allocate(heap, size, params.window, params.max_level) &&
           next.Allocate(heap, size, params.window, params.max_level) &&
           derivatives.Allocate(DerivativeShape(size, params.window).elements(), heap) &&
           windows.Allocate(static_cast<int>(LkWindow::StorageElements(params.window)), kBands, heap);
  }

  Pyramid previous;
  Pyramid next;
  // Sized for level 0, the largest, and overwritten by each level in turn.
  HostBuffer<int16_t> derivatives;  // of one level at a time
  PlaneBuffer<int16_t> windows;
};

}  // namespace

StatusCode Track_PyramidalLK(WorkerPool* pool, HostHeap heap, Plane<const uint8_t> previous,
                             Plane<const uint8_t> next, const LkPoints& points, const LkParams& params) {
  if (params.window.width < kSmallestWindow || params.window.height < kSmallestWindow)
    return kInvalidArgument;
  if (points.previous.empty() || params.max_level < 0) return kInvalidArgument;
  WorkMemory memory;
  if (!memory.Allocate(heap, {previous.width, previous.height}, params)) return kOutOfMemory;
  // Tracking only ever clears a status, so all are set beforehand. The returns above leave them
  // untouched.
  std::fill_n(points.status, points.previous.size(), 1);
  if (const StatusCode status = Pyr_Build(pool, previous, memory.previous); status != kOk) return status;
  if (const StatusCode status = Pyr_Build(pool, next, memory.next); status != kOk) return status;

  for (int index = params.max_level; index >= 0; --index) {
    const Plane<const uint8_t> image = memory.previous.level(index);
    const BorderedShape shape = DerivativeShape({image.width, image.height}, params.window);
    const Plane<int16_t> derivatives = shape.Interior(memory.derivatives.data());
    Lk_Scharr(pool, image, derivatives);
    // Windows near an edge read derivatives from the border, so it is filled before tracking
    // starts.
    Lk_PadDerivatives(derivatives, shape.border);
    Lk_TrackLevel(pool, {index, image, memory.next.level(index), derivatives}, points, params,
                  memory.windows.view());
  }
  return kOk;
}

}  // namespace zeltora
