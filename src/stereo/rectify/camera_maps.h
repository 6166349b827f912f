// From the camera record to the tables and maps of one camera. Both cameras are rectified into the main
// camera's axes and, at the working size, its intrinsics.
#pragma once

#include <optional>

#include "stereo/rectify/remap_tables.h"

namespace zeltora {

enum class CameraSide { kMain, kAux };

struct RectifiedCamera {
  CameraSide side = CameraSide::kMain;
  CameraModel model;
  // A measured lens, which serves the float maps only.
  std::optional<LensProfile> profile;
  bool profile_for_rim_only = false;  // within, the polynomial holds
  Point2f center;
};

// `lens` may be null.
RectifiedCamera DescribeCamera(const CameraRecord& record, CameraSide side, ImageSize frame,
                               WorkingScale scale, const RectifierLens* lens, uint64_t map_flags);

// The same camera, had its frames the working size.
RectifiedCamera AtWorkingSize(RectifiedCamera camera, ImageSize size, WorkingScale scale);

// The bilinear tables of the calibration alone, for dense gray frames.
void Rectifier_BuildMaps(const RectifiedCamera& camera, const RemapTableSet& tables);

// The maps of the calibration alone. False without memory.
bool Rectifier_BuildFloatMaps(const RectifiedCamera& camera, const FloatMapPair& maps);

struct EstimateTarget {
  const PlanarImage* image = nullptr;  // for the warped frame
  FloatMapOut* maps = nullptr;
};

// Builds the corrected maps if the target wants them or the warp through them. False without memory.
bool Rectifier_BuildEstimateMaps(const RectifiedCamera& camera, const Mat3& correction,
                                 const PlanarImage& frame, ImageSize size, RemapMode mode,
                                 EstimateTarget target);

}  // namespace zeltora
