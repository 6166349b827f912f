// How well a pair is rectified, judged from its matches: their offset across the baseline is error, their
// offset along it disparity.
#pragma once

#include <vector>

#include "stereo/recalib/camera_record.h"
#include "stereo/recalib/homography.h"
#include "stereo/rectify/records.h"

namespace zeltora {

// Measures pairs in the corrected working images; a tilted baseline is first turned onto an image axis.
// Either record may be null. A record keeps what cannot be said for want of pairs.
void Rectifier_QualityStats(const CameraRecord& record, ImageSize size, WorkingScale scale, PointPairs pairs,
                            const RectifierTuning& tuning, RectQualityStats* errors,
                            RectQualityStats* disparities);

struct QualityEntry {
  float magnitude = 0;
  float value = 0;
  int ring = 0;
};

// Fills all but the mode and its share, with every value first moved towards zero by `mode`. A single entry
// leaves nothing to average, and the overall figures are NaN.
void QualityStats_Compute(std::vector<QualityEntry> entries, int mode, const RectifierTuning& tuning,
                          RectQualityStats* stats);

// The working images of two parallel cameras, turned so that the baseline lies along the nearer image axis.
struct AxisAlignedView {
  HomographyPair homographies;
  ImageSize size;  // holds the turned image, in multiples of 4
  Point2f principal_point;
};

// For a baseline that is on neither axis yet.
AxisAlignedView Rectify_FromCalibration(const CameraRecord& record, ImageSize size, WorkingScale scale);

}  // namespace zeltora
