// Brings both frames of a stereo pair into one geometry at the working size, in which a scene point moves
// along the baseline only, and keeps that geometry right while the cameras drift.
//
// Each update rectifies the frames by the calibration alone, matches corners between the two results, and
// refines from the matches a correction homography for each camera. The frames are then warped once more,
// with the corrections.
//
// There is no lock and calls on one rectifier must not overlap. Rectifier_Warp is the exception: it reads
// only what Rectifier_Init made, and may run beside an update or an estimate.
#pragma once

#include <cstdint>

#include "image/pixel_format.h"
#include "stereo/recalib/camera_record.h"
#include "stereo/rectify/records.h"

namespace zeltora {

struct Rectifier;

enum class RectifierStatus : uint32_t {
  kSuccess = 0,
  kBadArgument = 0xE0000001,      // or no memory
  kBadFormat = 0xE0000002,        // the main frame is not NV12, NV21, YV12 or GRAY
  kNoCorners = 0xE0000003,        // from an estimate
  kNoMatches = 0xE0000004,        // from an estimate
  kCorrectionReset = 0xE0000005,  // either of the two, from an update
};

// Read during Rectifier_Init only. No side may be shorter than 4.
struct RectifierConfig {
  const float* pfCalib = nullptr;              // such as RectifierCalibration::values()
  uint32_t u32CalibCount = kCalibrationCount;  // 32, 38 or 81
  const RectifierCrop* pCrop = nullptr;        // null for the whole calibrated images
  const RectifierTuning* pTuning = nullptr;
  const RectifierLens* pLensMain = nullptr;
  const RectifierLens* pLensAux = nullptr;
  uint64_t u64MapFlags = 1;  // 0: a lens profile gives only the rim, the calibration's polynomial the rest
  int32_t i32MainWidth = 0;
  int32_t i32MainHeight = 0;
  int32_t i32AuxWidth = 0;
  int32_t i32AuxHeight = 0;
  int32_t i32Width = 0;  // the working size
  int32_t i32Height = 0;
  RemapMode u32RemapMode = RemapMode::kBox;  // of the corrected warps
};

// Leaves `*out` alone on failure.
RectifierStatus Rectifier_Init(Rectifier** out, const RectifierConfig* config);

// Whether Rectifier_Init takes the calibration and sizes of `config`. When it does and fails all the same, it
// ran out of memory.
bool Rectifier_TakesConfig(const RectifierConfig& config);

// Clears the caller's pointer. Either pointer may be null.
void Rectifier_Release(Rectifier** rectifier);

// With `restart` the corrections are forgotten and the next update detects new corners. Without, a pending
// detection is called off and the next update follows the corners it has.
RectifierStatus Rectifier_ResetHomography(Rectifier* rectifier, bool restart);

// Takes one frame pair, of the sizes given at creation. The outputs have the working size and may each be
// null: `colour` (such as kYuv24) and the dense plane `left` show the main frame, `right` the auxiliary one.
// `min` and `max` carry the disparity range, main minus auxiliary along the baseline, in and out.
// With kCorrectionReset the outputs are written all the same, and the range is the last one measured.
RectifierStatus Rectifier_Update(Rectifier* rectifier, const PlanarImage* main, const PlanarImage* aux,
                                 const PlanarImage* colour, uint8_t* left, uint8_t* right, int32_t* min,
                                 int32_t* max);

enum class WarpTables : uint64_t {
  kSpare = 0,        // never built: the warp writes nothing
  kBackToFrame = 1,  // from the rectified geometry to the main frame's
};

// Warps one dense plane of the working size into another.
RectifierStatus Rectifier_Warp(const Rectifier* rectifier, const uint8_t* source, uint8_t* destination,
                               WarpTables set);

// What Rectifier_Estimate is to produce. All but `calibration` may be null.
struct EstimateOutputs {
  const PlanarImage* main_image = nullptr;  // the frames, rectified with the corrections
  const PlanarImage* aux_image = nullptr;
  FloatMapOut* main_maps = nullptr;
  FloatMapOut* aux_maps = nullptr;
  RectQualityStats* error_stats = nullptr;      // of the matches' offsets across the baseline
  RectQualityStats* disparity_stats = nullptr;  // and along it
  RectifierCalibration* calibration = nullptr;  // of the ideal pair that would take the rectified images
};

// Refines the corrections as an update does, but hands out maps in place of planes and a range. With
// kNoCorners or kNoMatches no output is written and the corrections stay.
RectifierStatus Rectifier_Estimate(Rectifier* rectifier, const PlanarImage* main, const PlanarImage* aux,
                                   const EstimateOutputs& outputs);

}  // namespace zeltora
