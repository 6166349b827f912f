/*
 * Measures how well matched points line up after rectification, and how their disparities spread.
 * Each pair is split into a difference across the baseline, the error, and one along it, the
 * disparity, and is assigned to a ring by its distance from the principal point. A baseline
 * oblique to both image axes first has the points mapped into a view turned onto the nearer axis.
 * Both lists then go through QualityStats_Compute, the disparities relative to their commonest
 * value.
 */
#include "stereo/rectify/quality_stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

#include "base/numeric.h"
#include "stereo/recalib/ordering.h"
#include "stereo/recalib/rotation.h"

namespace zeltora {
namespace {

// Start values for the searches in Summarise, which hold as long as real magnitudes and values
// stay within them.
constexpr float kBeyondAnyValue = 1e10f;
constexpr double kTopShare = 0.1;
constexpr int kViewAlignment = 4;

// Largest magnitude first, and among equals the outermost ring.
void SortEntries(std::vector<QualityEntry>& entries) {
  // The sort is stable, so entries equal in magnitude and ring keep their incoming order.
  std::ranges::stable_sort(entries, [](const QualityEntry& a, const QualityEntry& b) {
    return a.magnitude == b.magnitude ? a.ring > b.ring : LessWithNanLast(b.magnitude, a.magnitude);
  });
}

float Percent(double part, size_t whole) {
  return static_cast<float>(part * 100 / static_cast<double>(whole));
}

// Mean, deviation and maximum come from the magnitudes, but the last figure is the spread of the
// signed values. Values -1 and 3 give a mean of 2, a deviation of 1, a maximum of 3 and a spread
// of 4. `entries` must not be empty, as its size is a divisor.
RectQualityStats::Summary Summarise(std::span<const QualityEntry> entries) {
  float sum = 0;
  float largest = -kBeyondAnyValue;
  float lowest = kBeyondAnyValue;
  float highest = -kBeyondAnyValue;
  for (const QualityEntry& entry : entries) {
    sum += entry.magnitude;
    largest = std::max(largest, entry.magnitude);
    lowest = std::min(lowest, entry.value);
    highest = std::max(highest, entry.value);
  }
  const auto count = static_cast<float>(entries.size());
  const float mean = sum / count;
  float squares = 0;
  for (const QualityEntry& entry : entries) squares += (entry.magnitude - mean) * (entry.magnitude - mean);
  return {mean, std::sqrt(squares / count), largest, highest - lowest};
}

RectQualityStats::Shares SharesAtThresholds(std::span<const QualityEntry> entries,
                                            const RectifierTuning& tuning) {
  const auto share = [&](float threshold) {
    // A magnitude equal to the threshold counts as reaching it.
    const auto reaches = [threshold](const QualityEntry& entry) { return entry.magnitude >= threshold; };
    return Percent(static_cast<double>(std::ranges::count_if(entries, reaches)), entries.size());
  };
  return {share(tuning.thresholds[0]), share(tuning.thresholds[1])};
}

// The commonest rounded magnitude; of several, the smallest.
void FindMode(std::span<const QualityEntry> entries, RectQualityStats& stats) {
  std::map<int32_t, int> histogram;
  for (const QualityEntry& entry : entries) ++histogram[SaturateCast<int32_t>(entry.magnitude + 0.5)];
  int most = -1;
  stats.mode = 0;
  for (const auto& [magnitude, count] : histogram) {
    // The map runs from small to large magnitudes, so skipping equal counts lets the smallest win.
    // Magnitudes 4.2, 3.9 and 7.1 give mode 4 with a share of 66.7 percent.
    if (count <= most) continue;
    most = count;
    stats.mode = magnitude;
  }
  stats.mode_share = Percent(most, entries.size());
}

// The rotation vector that takes the baseline onto the nearer image axis.
Vec3F TurnOntoAxis(const CameraRecord& record) {
  const Vec3F& t = record.translation;
  Vec3F axis = record.HasHorizontalBaseline() ? Vec3F{1, 0, 0} : Vec3F{0, 1, 0};
  // Pointing the axis along the baseline's own sense keeps the turn below a quarter circle. For t
  // = (-4, 3, 0) the axis becomes (-1, 0, 0) and the angle acos(4 / 5), about 37 degrees. The
  // cross product gives the direction to turn about, so t must not lie on the axis already;
  // Rectifier_QualityStats asks for a turn only if both x and y are more than negligible.
  if (Vec3_Dot(axis, t) < 0) axis = Vec3F_Negate(axis);
  return Vec3F_ScaleAdd(Vec3F_Normalize(Vec3F_Cross(t, axis)), std::acos(Vec3_Dot(axis, t) / VectorLength(t)),
                        0);
}

// The whole pixels that one coordinate of some points runs over.
struct Extent {
  int first;
  int length;
};

Extent ExtentOf(const PointList& points, float Point2f::*coordinate) {
  const auto [low, high] = std::ranges::minmax(points, LessWithNanLast, coordinate);
  const int first = SaturateCast<int>(low.*coordinate);
  // The subtraction is done in 64 bits because saturated ends could overflow an int. A range from
  // -3 to 640 has length 643, rounded up to 644.
  const int64_t length = int64_t{SaturateCast<int>(high.*coordinate)} - first;
  return {first, static_cast<int>(RoundUp(length, kViewAlignment))};
}

}  // namespace

AxisAlignedView Rectify_FromCalibration(const CameraRecord& record, ImageSize size, WorkingScale scale) {
  const Intrinsics camera = record.main.intrinsics.Scaled(scale);
  const Mat3F pixel_to_ray = Mat3F_Invert(CameraMatrix(camera));
  const Mat3F turn = Rotation_VectorToMatrix(TurnOntoAxis(record));
  std::vector<Vec3F> corners;
  // The images of the four corners bound the whole turned image, so they suffice to size the view.
  for (const int y : {0, size.height - 1}) {
    for (const int x : {0, size.width - 1})
      corners.push_back(Mat3_MulVec(pixel_to_ray, {static_cast<float>(x), static_cast<float>(y), 1}));
  }
  // The corners go through the turn as the vector that its matrix gives back, which is not always the vector
  // that the matrix was made from to the last bit; a corner near a whole pixel may land on either side of it.
  const PointList turned =
      Points_Project(corners, {.rotation = Rotation_MatrixToVector(turn)}, {camera}, /*skew=*/0);
  const Extent columns = ExtentOf(turned, &Point2f::x);
  const Extent rows = ExtentOf(turned, &Point2f::y);

  // Shifting the principal point brings the lowest turned corner to pixel 0: with a first column
  // of -12, a cx of 320 becomes 332.
  const Intrinsics moved = {camera.fx, camera.fy, camera.cx - columns.first, camera.cy - rows.first};
  const Mat3 homography = Mat3_Cast<double>(Mat3_Mul(CameraMatrix(moved), turn, pixel_to_ray));
  // Both images get the same homography, since rectification has already given them common axes
  // and intrinsics.
  return {{homography, homography}, {columns.length, rows.length}, {moved.cx, moved.cy}};
}

void QualityStats_Compute(std::vector<QualityEntry> entries, int mode, const RectifierTuning& tuning,
                          RectQualityStats* stats) {
  if (!stats || entries.empty()) return;
  SortEntries(entries);
  // After the sort the first entry has the largest magnitude, so exactly one extreme match is left
  // out of all the figures.
  entries.erase(entries.begin());
  std::array<std::vector<QualityEntry>, kQualityRings> rings;
  for (QualityEntry& entry : entries) {
    // Recentres on the mode, while the signed value moves towards zero by the same amount. With
    // mode 4, a value of -6 becomes -2 with magnitude 2, and 3 becomes -1 with magnitude 1. Mode 0
    // changes nothing.
    entry.magnitude = std::abs(entry.magnitude - mode);
    entry.value = entry.value < 0 ? entry.value + mode : entry.value - mode;
    rings[entry.ring].push_back(entry);
  }

  stats->all = Summarise(entries);
  stats->all_shares = SharesAtThresholds(entries, tuning);
  for (int k = 0; k < kQualityRings; ++k) {
    // A ring without matches reports zeros, because Summarise would divide by its size.
    stats->rings[k] = rings[k].empty() ? RectQualityStats::Summary{} : Summarise(rings[k]);
    stats->ring_shares[k] =
        rings[k].empty() ? RectQualityStats::Shares{} : SharesAtThresholds(rings[k], tuning);
  }

  // Recentring has changed the magnitudes, so the earlier order no longer holds. The count is cut
  // to a whole number: 57 entries leave 5, and fewer than 10 leave none, which the next line turns
  // into zeros.
  SortEntries(entries);
  entries.resize(static_cast<size_t>(static_cast<double>(entries.size()) * kTopShare));
  const RectQualityStats::Summary top = entries.empty() ? RectQualityStats::Summary{} : Summarise(entries);
  stats->top_tenth_mean = top.mean;
  stats->top_tenth_deviation = top.deviation;
}

void Rectifier_QualityStats(const CameraRecord& record, ImageSize size, WorkingScale scale, PointPairs pairs,
                            const RectifierTuning& tuning, RectQualityStats* errors,
                            RectQualityStats* disparities) {
  const Intrinsics camera = record.main.intrinsics.Scaled(scale);
  AxisAlignedView view = {.size = size, .principal_point = {camera.cx, camera.cy}};
  // Only a baseline with a notable part along both axes needs the turned view. Size, principal
  // point and points must then change together, or the rings and differences would mix two
  // coordinate systems.
  if (std::abs(record.translation[0]) > kNegligibleBaseline &&
      std::abs(record.translation[1]) > kNegligibleBaseline) {
    view = Rectify_FromCalibration(record, size, scale);
    pairs = Recalib_MapMatchedPoints(std::move(pairs), view.homographies);
  }

  const float radius = FarthestCornerDistance(view.size, view.principal_point);
  std::vector<QualityEntry> across, along;
  for (int i = 0; i < pairs.count(); ++i) {
    const int ring = SaturateCast<int>(Length(pairs.main[i] - view.principal_point) / radius * kQualityRings);
    // Rings are equally wide, and one past the last would index outside the arrays in
    // QualityStats_Compute. Such a point is dropped from errors and disparities alike.
    if (ring >= kQualityRings) continue;
    const Point2f offset = pairs.main[i] - pairs.aux[i];
    const auto [error, disparity] =
        record.HasHorizontalBaseline() ? std::pair(offset.y, offset.x) : std::pair(offset.x, offset.y);
    across.push_back({std::abs(error), error, ring});
    along.push_back({std::abs(disparity), disparity, ring});
  }

  // Errors are measured from zero, their ideal, so their mode is 0.
  QualityStats_Compute(std::move(across), 0, tuning, errors);
  if (!disparities) return;
  // The mode has to be found before `along` is moved away, and QualityStats_Compute needs it as
  // its centre. That call does not touch the mode or its share, so both survive in the result.
  FindMode(along, *disparities);
  QualityStats_Compute(std::move(along), disparities->mode, tuning, disparities);
}

}  // namespace zeltora
