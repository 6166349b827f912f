#include "stereo/recalib/feature_tracking.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "stereo/recalib/bands.h"
#include "stereo/recalib/corners.h"
#include "stereo/recalib/patch_correlation.h"

namespace zeltora {
namespace {

constexpr size_t kFewestCorners = 30;
constexpr int kFewestMatches = 6;
constexpr float kLargestError = 20;
// A pair lies apart from the others across the baseline when it departs from their median by more than so
// many spreads, each the median departure scaled to a normal standard deviation, and by more than so many
// round-trip tolerances.
constexpr float kSpreadsApart = 3;
constexpr float kSpreadOfMedianDeparture = 1.4826f;
constexpr float kTolerancesApart = 2;
// The calibrated line is searched so far either way, as a share of the image's extent along it, and a patch
// on it must correlate so much better than the tracked one to take its place.
constexpr int kLineReachDivisor = 4;
constexpr float kClearlyBetter = 0.1f;

void RunBothDirections(WorkerPool* pool, const LkTask& first, const LkTask& second) {
  RunTasks<2>(pool, [&](int direction) { Track_RunLkTask(direction == 0 ? first : second); });
}

// Lets the corners stand ever closer until there are enough. Each attempt adds to those before it.
bool DetectCorners(Plane<const uint8_t> image, PointList* corners) {
  for (auto distance = static_cast<float>(image.width * 5.0 / 360.0); distance >= 0; distance -= 1) {
    Corners_DetectQuadrants(image, corners, distance);
    if (corners->size() >= kFewestCorners) return true;
  }
  return false;
}

PointPairs FollowKeptPairs(const TrackingState& state, Plane<const uint8_t> main, Plane<const uint8_t> aux) {
  PointPairs moved = {PointList(state.kept.count()), PointList(state.kept.count())};
  RunBothDirections(
      state.pPoolOuter.get(),
      {state.pPoolMain.get(), LumaPlane(*state.pPrevMain), main, {state.kept.main, moved.main.data()}},
      {state.pPoolAux.get(), LumaPlane(*state.pPrevAux), aux, {state.kept.aux, moved.aux.data()}});
  return moved;
}

// NaN becomes the upper bound.
void ClampInto(Plane<const uint8_t> image, PointList& points) {
  const auto clamp = [](float value, int size) {
    return std::fmax(std::fmin(value, static_cast<float>(size - 1)), 0.0f);
  };
  for (Point2f& point : points) point = {clamp(point.x, image.width), clamp(point.y, image.height)};
}

// Where the points of one side land in the other image.
class Landings {
 public:
  explicit Landings(size_t count) : points_(count), status_(count), error_(count) {}

  LkPoints From(const PointList& starts) { return {starts, points_.data(), status_.data(), error_.data()}; }
  const PointList& points() const { return points_; }

  bool Found(size_t i) const { return status_[i] != 0 && error_[i] < kLargestError; }

 private:
  PointList points_;
  std::vector<uint8_t> status_;
  std::vector<float> error_;
};

bool Near(Point2f a, Point2f b, float tolerance) {
  const Point2f miss = a - b;
  return std::abs(miss.x) < tolerance && std::abs(miss.y) < tolerance;
}

float Median(std::vector<float> values) {
  const auto middle = values.begin() + static_cast<ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Keeps the pairs whose offsets across the baseline agree with those of most others.
void KeepAgreeingOffsets(bool horizontal_baseline, float tolerance, PointPairs& pairs) {
  if (pairs.main.empty()) return;
  std::vector<float> offsets;
  for (int i = 0; i < pairs.count(); ++i) {
    const Point2f offset = pairs.main[i] - pairs.aux[i];
    offsets.push_back(horizontal_baseline ? offset.y : offset.x);
  }
  const float median = Median(offsets);
  std::vector<float> departures;
  for (const float offset : offsets) departures.push_back(std::abs(offset - median));
  const float limit =
      std::max(kSpreadsApart * kSpreadOfMedianDeparture * Median(departures), kTolerancesApart * tolerance);
  PointPairs agreeing;
  for (int i = 0; i < pairs.count(); ++i) {
    if (!(departures[i] <= limit)) continue;
    agreeing.main.push_back(pairs.main[i]);
    agreeing.aux.push_back(pairs.aux[i]);
  }
  pairs = std::move(agreeing);
}

// Where the point `start` of `from`, tracked to `landing` in `to`, has its match: on the line that the
// calibration gives, where a patch there looks clearly more like the point's than the one at the landing
// does; else at the landing.
Point2f OnCalibratedLine(bool horizontal_baseline, Plane<const uint8_t> from, Plane<const uint8_t> to,
                         Point2f start, Point2f landing) {
  const Pixel at = NearestPixel(start);
  const Point2f from_pixel = start - Point2f{static_cast<float>(at.x), static_cast<float>(at.y)};
  const std::optional<float> tracked = PatchCorrelation(from, at, to, landing - from_pixel);
  // No correlation exceeds 1, so a landing that correlates well leaves nothing to look for.
  if (!tracked || *tracked + kClearlyBetter >= 1) return landing;
  const int reach = (horizontal_baseline ? to.width : to.height) / kLineReachDivisor;
  const std::optional<LineMatch> line = BestAlongLine(from, at, to, horizontal_baseline, reach);
  if (!line || !(line->score > *tracked + kClearlyBetter)) return landing;
  return horizontal_baseline ? Point2f{start.x + line->offset, start.y}
                             : Point2f{start.x, start.y + line->offset};
}

void CountInQuadrant(Plane<const uint8_t> image, Point2f point, QuadrantCounts& quadrants) {
  if (!(point.x >= 0 && point.x < image.width && point.y >= 0 && point.y < image.height)) return;
  const int half_width = image.width / 2;
  const int half_height = image.height / 2;
  const bool right = point.x >= static_cast<float>(half_width);
  const bool bottom = point.y >= static_cast<float>(half_height);
  ++quadrants[2 * bottom + right];
}

}  // namespace

void Track_RunLkTask(const LkTask& task) {
  LkPoints points = task.points;
  HeapBuffer<uint8_t> unread_status;
  if (!points.status) {
    if (!unread_status.Allocate(points.previous.size())) return;
    points.status = unread_status.data();
  }
  Track_PyramidalLK(task.pool, {}, task.source, task.target, points);
}

PointList Track_IntoAux(Plane<const uint8_t> main, Plane<const uint8_t> aux, const PointList& points) {
  PointList tracked(points.size());
  Track_RunLkTask({nullptr, main, aux, {points, tracked.data()}});
  return tracked;
}

bool Rectifier_DetectAndTrack(TrackingState& state, Plane<const uint8_t> main, Plane<const uint8_t> aux,
                              PointPairs* candidates) {
  if (state.u64Redetect) {
    if (!DetectCorners(main, &candidates->main)) return false;
    candidates->aux = Track_IntoAux(main, aux, candidates->main);
    state.u64Redetect = false;
  } else {
    *candidates = FollowKeptPairs(state, main, aux);
  }
  ClampInto(main, candidates->main);
  ClampInto(aux, candidates->aux);
  return true;
}

bool Track_ForwardBackward(const TrackingState& state, Plane<const uint8_t> main, Plane<const uint8_t> aux,
                           PointPairs candidates, MatchSet* set, QuadrantCounts* quadrants) {
  Landings in_aux(candidates.count());
  Landings in_main(candidates.count());
  const LkTask forward = {state.pPoolMain.get(), main, aux, in_aux.From(candidates.main)};
  const auto backward = [&] { return LkTask{state.pPoolAux.get(), aux, main, in_main.From(candidates.aux)}; };
  if (candidates.aux.empty()) {
    Track_RunLkTask(forward);
    candidates.aux = in_aux.points();
    Track_RunLkTask(backward());
  } else {
    RunBothDirections(state.pPoolOuter.get(), forward, backward());
  }

  const float tolerance = static_cast<float>(main.width) / 960 * 1.5f;
  const bool horizontal = state.horizontal_baseline;
  PointPairs confirmed;
  for (int i = 0; i < candidates.count(); ++i) {
    if (!in_aux.Found(i) || !in_main.Found(i)) continue;
    const Point2f start = candidates.main[i], partner = candidates.aux[i];
    Point2f in_aux_at = in_aux.points()[i], in_main_at = in_main.points()[i];
    if (!Near(in_aux_at, partner, tolerance) || !Near(in_main_at, start, tolerance)) {
      // Tracking from no displacement cannot come back to a pair that was moved onto its line.
      in_aux_at = OnCalibratedLine(horizontal, main, aux, start, in_aux_at);
      in_main_at = OnCalibratedLine(horizontal, aux, main, partner, in_main_at);
      if (!Near(in_aux_at, partner, tolerance) || !Near(in_main_at, start, tolerance)) continue;
    }
    confirmed.main.push_back(start);
    confirmed.aux.push_back(OnCalibratedLine(horizontal, main, aux, start, partner));
  }
  KeepAgreeingOffsets(state.horizontal_baseline, tolerance, confirmed);
  for (const Point2f point : confirmed.main) CountInQuadrant(main, point, *quadrants);
  set->pairs.main.insert(set->pairs.main.end(), confirmed.main.begin(), confirmed.main.end());
  set->pairs.aux.insert(set->pairs.aux.end(), confirmed.aux.begin(), confirmed.aux.end());
  set->valid = set->pairs.count() >= kFewestMatches;
  return set->valid;
}

}  // namespace zeltora
