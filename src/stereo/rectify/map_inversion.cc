/*
 * Inverts a pair of float maps by scattering and averaging, then converts the result to remap
 * tables. The votes are cast once for both coordinates, each sum is divided by the shared counts,
 * and the margins are filled last, from averages that are already final.
 */
#include "stereo/rectify/map_inversion.h"

#include <algorithm>

#include "base/numeric.h"

namespace zeltora {
namespace {

void CastVotes(const FloatMapPair& forward, const FloatMapPair& sums, Plane<uint32_t> votes) {
  const int last_column = votes.width - 1;
  const int last_row = votes.height - 1;
  for (int row = 0; row <= last_row; ++row) {
    for (int column = 0; column <= last_column; ++column) {
      const int left = std::clamp(SaturateCast<int>(forward.x.at(column, row)), 0, last_column);
      const int top = std::clamp(SaturateCast<int>(forward.y.at(column, row)), 0, last_row);
      // At the last row or column both choices coincide and the pixel is counted twice, in the
      // sums as well as in the votes, so its mean stays consistent. Under an identity, pixel (10,
      // 10) hears from columns and rows 9 and 10 and averages 9.5.
      for (const int y : {top, std::min(top + 1, last_row)}) {
        for (const int x : {left, std::min(left + 1, last_column)}) {
          sums.x.at(x, y) += static_cast<float>(column);
          sums.y.at(x, y) += static_cast<float>(row);
          ++votes.at(x, y);
        }
      }
    }
  }
}

// `side` is the extent of the coordinate in hand. A pixel without votes ends at the near margin.
void AverageVotes(Plane<float> sums, Plane<const uint32_t> votes, int side) {
  for (int y = 0; y < sums.height; ++y) {
    for (int x = 0; x < sums.width; ++x) {
      // The floor of 1 avoids dividing by zero where nobody voted: the sum 0 stays 0 and is then
      // raised to the near margin.
      const float mean = sums.at(x, y) / static_cast<float>(std::max(votes.at(x, y), 1u));
      // The bounds are in order only if `side` is at least 4, where both are 1.
      sums.at(x, y) = std::clamp<float>(mean, kNearMargin, static_cast<float>(side - kFarMargin));
    }
  }
}

// Forward positions pile up at the margins, so the pixels beyond them repeat their inner neighbours.
void RepeatIntoMargins(Plane<float> map) {
  // In a width of 8 the last inner column is 5: columns 6 and 7 copy it, and column 0 copies
  // column 1.
  const int last_column = map.width - kFarMargin;
  const int last_row = map.height - kFarMargin;
  for (int y = kNearMargin; y <= last_row; ++y) {
    float* row = map.row(y);
    row[0] = row[kNearMargin];
    row[last_column + 1] = row[last_column + 2] = row[last_column];
  }
  // Whole rows are copied after their ends have been filled, which gives the corners their values
  // too.
  std::copy_n(map.row(kNearMargin), map.width, map.row(0));
  for (int y = last_row + 1; y < map.height; ++y) std::copy_n(map.row(last_row), map.width, map.row(y));
}

}  // namespace

bool FloatMap_Invert(const FloatMapPair& forward, const RemapTableSet& tables) {
  const int width = forward.x.width;
  const int height = forward.x.height;
  PlaneBuffer<float> x, y;
  PlaneBuffer<uint32_t> votes;
  // All memory is obtained before anything is written, so a failure leaves the tables alone.
  if (!x.Allocate(width, height) || !y.Allocate(width, height) || !votes.Allocate(width, height))
    return false;
  const FloatMapPair backward = {x.view(), y.view()};
  CastVotes(forward, backward, votes.view());
  AverageVotes(backward.x, votes.view(), width);
  AverageVotes(backward.y, votes.view(), height);
  RepeatIntoMargins(backward.x);
  RepeatIntoMargins(backward.y);
  RemapTables_FromFloatMaps(backward, tables);
  return true;
}

bool FloatMaps_Invert(const MapInversion& a, const MapInversion& b) {
  const auto run = [](const MapInversion& job) {
    // A job that lacks a map or a table counts as done, not as failed. If `a` fails, `b` is not
    // run.
    const bool complete = job.forward && job.tables && job.tables->index && job.tables->weights;
    return !complete || FloatMap_Invert(job.forward, *job.tables);
  };
  return run(a) && run(b);
}

}  // namespace zeltora
