// The stereo depth engine: turns a main and an auxiliary frame into an 8-bit depth map.
//
// There are three roads to that map.
//   Stereo          Stereo_Process rectifies the pair and starts measuring its disparity on the engine's
//                   own threads. The map it leaves is that of the previous pair.
//   Segmentation    With segmentation on and a focus region set, Stereo_Process has a network tell the
//                   subject from the background of the main frame instead.
//   Internal depth  Stereo_ProcessAsync measures the current pair at once, and keeps the rectification
//                   right in the background.
//
// An engine takes calls from one thread at a time, through either Stereo_Process or Stereo_ProcessAsync.
// Engines share nothing. Pointers must not be null unless a function says so.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "base/status.h"
#include "hostkit/hostkit.h"

namespace zeltora {

struct CalibrationRecord;
struct StereoEngine;

// The values of a depth map. Smoothing lowers those of the stereo roads a little.
inline constexpr uint8_t kNearestDepthCode = 80;
inline constexpr uint8_t kFarthestDepthCode = 240;
inline constexpr uint8_t kSubjectDepthCode = 90;
inline constexpr uint8_t kBackgroundDepthCode = 190;

// The depth map is the main frame shrunk by the least whole factor that fits it into a square.
inline constexpr uint32_t kStereoModeVideo = 0;  // of 500 pixels
inline constexpr uint32_t kStereoModeFine = 1;   // of 1100 pixels

inline constexpr int64_t kSegmentationOff = 0;
inline constexpr int64_t kSegmentationOn = 1;

inline constexpr int32_t kCropGeometryKind = 38;
inline constexpr int kStereoTuningTableSize = 11;  // 32-bit values

// Which part of each sensor the frames show.
struct CropGeometry {
  int32_t degree = 0;  // 0 or 180 for cameras side by side, 90 or 270 for one above the other
  int32_t kind = kCropGeometryKind;
  int32_t main_crop_width = 0;
  int32_t main_crop_height = 0;
  float main_scale = 0;  // frame width / crop width
  int32_t aux_crop_width = 0;
  int32_t aux_crop_height = 0;
  float aux_scale = 0;
};
static_assert(sizeof(CropGeometry) == 32);

// 0, 1, 2, 3 for 0, 90, 180, 270 degrees; 0 for any other.
constexpr int32_t OrientationFromDegree(int32_t degree) {
  return degree == 90 || degree == 180 || degree == 270 ? degree / 90 : 0;
}

struct StereoVersionInfo {
  uint32_t codebase;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  const char* version;
  const char* build_date;
  const char* legal_notice;
};

StereoVersionInfo Stereo_GetVersion();

// Null for a side of the main frame outside 9..16000, an unknown mode, or lack of memory or threads. Without
// a calibration (null) the cameras count as ideal, the auxiliary one to the left of the main one.
StereoEngine* Stereo_Create(HostMemHandle heap, int32_t main_width, int32_t main_height, int32_t aux_width,
                            int32_t aux_height, uint32_t mode, const CalibrationRecord* calibration);

// Waits for the engine's work and frees it. Takes null, and a pointer to null. `*engine` is not cleared.
void Stereo_Destroy(StereoEngine* const* engine);

// Once, before the first frame. Until then the stereo road leaves the depth map alone, and so it does after
// a failure: kInvalidArgument when a frame is too small to be rectified, kOutOfMemory.
StatusCode Stereo_SetCropGeometry(StereoEngine* engine, const CropGeometry* geometry);

// Copies up to kMaxFocusRegions. The first region's value tells how the subject lies in the frame.
void Stereo_SetFocusRegions(StereoEngine* engine, const FocusRegions* regions);

// The first call with kSegmentationOn creates the model. kOutOfMemory when it could not be made for want of
// memory; the next call with kSegmentationOn tries again. A model that cannot load for any other reason, such
// as a missing GPU, stays as it is and gives kOk: the segmentation road then writes only background.
StatusCode Stereo_SetSegmentation(StereoEngine* engine, int64_t mode, uint32_t model_id, uint32_t value);

// Frames are NV12, NV21, YV12, GRAY or P010; BGR24 and RGB24 are accepted but cannot be rectified.
// `stable` says that the focus has settled, so that new corners may be looked for. Returns
// kPreconditionFailed, with the map unchanged, for a null pointer, formats that differ or are unknown, or
// sizes other than those at creation; kOutOfMemory when the segmentation road's network ran out of memory
// for this frame.
StatusCode Stereo_Process(StereoEngine* engine, const PlanarImage* main, const PlanarImage* aux,
                          int32_t degree, bool stable);

// GRAY with dense rows, owned by the engine and rewritten by the next frame. Zero until the first result.
const PlanarImage* Stereo_GetDepthMap(const StereoEngine* engine);

// Whether the bulk of the depth map spans more than one step of disparity. The point has no effect.
bool Stereo_HasDepthSpread(const StereoEngine* engine, int32_t focus_x, int32_t focus_y);

// The internal-depth road. Set the geometry and the orientation before the first frame.

// `kind` and `angles`, which may be null, have no effect. Statuses as for Stereo_SetCropGeometry.
StatusCode Stereo_SetGeometry(StereoEngine* engine, int32_t kind, int32_t main_crop_width,
                              int32_t main_crop_height, int32_t aux_crop_width, int32_t aux_crop_height,
                              const float* angles, float main_scale, float aux_scale);

// `orientation` as from OrientationFromDegree.
void Stereo_SetOrientation(StereoEngine* engine, int32_t orientation);

// With a flag of 1, keeps a copy of kStereoTuningTableSize values from each table.
void Stereo_SetTuningTables(StereoEngine* engine, const void* table_a, const void* table_b, int64_t flag);

// Forgets the motion between frames, and has the next frame start a re-calibration.
void Stereo_Reset(StereoEngine* engine);

// Frames and status as for Stereo_Process; also kPreconditionFailed for lack of memory. The map is that of
// this pair, but is not written until a first re-calibration has finished: from the second call on.
StatusCode Stereo_ProcessAsync(StereoEngine* engine, const PlanarImage* main, const PlanarImage* aux);

// The range of disparities in the scene, main minus auxiliary, in pixels of the depth map.
int32_t Stereo_GetMinDisparity(const StereoEngine* engine);
int32_t Stereo_GetMaxDisparity(const StereoEngine* engine);

}  // namespace zeltora
