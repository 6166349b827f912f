// Finds pairs of points that show the same spot of the scene in the two rectified images.
//
// Candidates are fresh corners of the main image tracked into the auxiliary one or, between detections, the
// pairs of the last update, each side followed through time. A candidate is kept when each of its points,
// tracked into the other image, lands on its partner, and when its two points lie as far apart across the
// baseline as those of the other candidates do. The latter drops the pairs of a repeating pattern that have
// been tracked onto another repeat: tracking back finds the start again, but no camera pair can see one point
// several rows apart when all others agree within a few.
//
// A print that repeats on a slant fools the round trip and that test alike: tracking starts from no
// displacement and settles on the nearest repeat, and every pair shares the error. A look at the line that
// the calibration gives (the main point's row, or its column across a vertical baseline) finds the true
// match there, which looks clearly more like the main point than the repeat does; the auxiliary point moves
// onto it. A rig that has really drifted shows its true match off that line, where nothing on the line
// looks as much like it, so its pairs stay. Followed to the next frame, such a pair is not found again by
// tracking that starts from no displacement; where its round trip misses, each landing is looked for on its
// line in the same way, and the pair is kept when both then land on their partners.
#pragma once

#include <array>
#include <cstdint>

#include "stereo/recalib/gray_image.h"
#include "stereo/recalib/lk_tracker.h"

namespace zeltora {

struct MatchSet {
  PointPairs pairs;
  bool valid = false;  // there are more than 5
};

// Of the kept pairs, by their main point: top-left, top-right, bottom-left, bottom-right.
using QuadrantCounts = std::array<uint32_t, 4>;

// What tracking carries from one update to the next.
struct TrackingState {
  bool u64Redetect = true;
  bool horizontal_baseline = true;  // the points of a pair share a row, rather than a column
  PointPairs kept;
  GrayImagePtr pPrevMain;  // the images in which `kept` was found
  GrayImagePtr pPrevAux;
  // Optional: one pool to run the two directions side by side, and one for the bands of each.
  WorkerPoolPtr pPoolOuter;
  WorkerPoolPtr pPoolMain;
  WorkerPoolPtr pPoolAux;
};

// One direction of tracking. Its statuses and errors may be null.
struct LkTask {
  WorkerPool* pool;
  Plane<const uint8_t> source;
  Plane<const uint8_t> target;
  LkPoints points;
};

void Track_RunLkTask(const LkTask& task);

// One point for each of `points`, whether or not the tracker has lost it.
PointList Track_IntoAux(Plane<const uint8_t> main, Plane<const uint8_t> aux, const PointList& points);

// Fills the empty `candidates` with points inside the images. False if a detection was due and found fewer
// than 30 corners; it then stays due.
bool Rectifier_DetectAndTrack(TrackingState& state, Plane<const uint8_t> main, Plane<const uint8_t> aux,
                              PointPairs* candidates);

// Adds the candidates that pass to `set` and `quadrants`, and returns whether the set is valid. Without
// auxiliary points the candidates take them from the forward track.
bool Track_ForwardBackward(const TrackingState& state, Plane<const uint8_t> main, Plane<const uint8_t> aux,
                           PointPairs candidates, MatchSet* set, QuadrantCounts* quadrants);

inline void MatchSet_CopyPoints(const MatchSet& set, PointPairs* kept) { *kept = PointPairs(set.pairs); }

}  // namespace zeltora
