// A stereo engine that is ready for frames. A program that uses this links zeltora::stereo.
#pragma once

#include <bit>
#include <memory>

#include "calibration/calibration_record.h"
#include "stereo/stereo.h"
#include "support/stereo_scene.h"

namespace zeltora::test {

struct DestroyStereoEngine {
  void operator()(StereoEngine* engine) const { Stereo_Destroy(&engine); }
};
using StereoEnginePtr = std::unique_ptr<StereoEngine, DestroyStereoEngine>;

// For two uncropped frames of one size.
inline StereoEnginePtr MakeStereoEngine(int width, int height, const CalibrationRecord* calibration,
                                        int degree = 0) {
  StereoEnginePtr engine(Stereo_Create(nullptr, width, height, width, height, kStereoModeVideo, calibration));
  const CropGeometry geometry{degree, kCropGeometryKind, width, height, 1, width, height, 1};
  if (engine) Stereo_SetCropGeometry(engine.get(), &geometry);
  return engine;
}

inline StereoEnginePtr MakeStereoEngine(const StereoScene& scene, int degree = 0) {
  const auto calibration = std::bit_cast<CalibrationRecord>(scene.RecordValues());
  return MakeStereoEngine(scene.main.width, scene.main.height, &calibration, degree);
}

}  // namespace zeltora::test
