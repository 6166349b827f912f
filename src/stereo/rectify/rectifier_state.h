// What a Rectifier holds, and the steps that work on it.
#pragma once

#include <optional>

#include "stereo/recalib/feature_tracking.h"
#include "stereo/recalib/homography.h"
#include "stereo/rectify/camera_maps.h"
#include "stereo/rectify/rectifier.h"

namespace zeltora {

// What belongs to one of the two cameras.
struct RectifierView {
  RectifiedCamera camera;
  GrayImagePtr pGray;                              // the frame's luma, dense
  GrayImagePtr pRect;                              // and rectified by the calibration alone
  RemapTableSet stCalibTables;                     // from the one to the other
  RemapTableSet stCorrTables;                      // from the frame itself, with the correction
  std::optional<SourceLayout> corr_tables_layout;  // nothing while they are not up to date
};

struct Rectifier {
  CameraRecord afCam38;  // in pixels of the frames
  RectifierTuning stTuning;
  RemapMode u32RemapMode = RemapMode::kBox;
  ImageSize size;  // the working size
  WorkingScale scale;

  RectifierView main;
  RectifierView aux;
  RemapTableSet stBackTables;
  RemapTableSet stSpareTables;

  TrackingState tracking;
  HomographyPair adCorr;
  bool u64HaveSolution = false;
  int32_t i32FrameCount = 0;
  int32_t i32RangeMin = 0;
  int32_t i32RangeMax = 0;
};

struct FramePair {
  const PlanarImage& main;
  const PlanarImage& aux;
};

// Any of them may be null.
struct WarpOutputs {
  const PlanarImage* main_colour = nullptr;
  const PlanarImage* main_luma = nullptr;
  const PlanarImage* aux_colour = nullptr;
  const PlanarImage* aux_luma = nullptr;
};

// Converts both frames to gray and rectifies them by the calibration alone.
void Rectifier_WarpCalib(Rectifier& rectifier, FramePair frames, RemapMode mode);

// Warps with the corrections as they were when the tables were last built. Only tables that do not exist for
// the layout of their frame are built anew.
void Rectifier_WarpCorrTables(Rectifier& rectifier, FramePair frames, const WarpOutputs& outputs);

// Warps with the current auxiliary correction. The main camera's never changes, so its tables stay.
void Rectifier_WarpCorrected(Rectifier& rectifier, FramePair frames, const WarpOutputs& outputs);

// Restarts the correction unless the matches are many and well spread, and now and then even so.
void Rectifier_CheckMatches(const MatchSet& set, const QuadrantCounts& quadrants, Rectifier& rectifier);

}  // namespace zeltora
