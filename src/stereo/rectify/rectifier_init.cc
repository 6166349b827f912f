/*
 * Builds a Rectifier from its configuration: the camera record, the scale, the images and tables
 * of both views, and the tables that lead back to the main frame. Configure sets the shared values
 * first, since the steps after it read them, and then runs the allocations as one chain that stops
 * at the first failure. The object is handed to the caller once the whole chain has succeeded.
 */
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "stereo/recalib/matrix.h"
#include "stereo/rectify/map_inversion.h"
#include "stereo/rectify/rectifier_state.h"

namespace zeltora {
namespace {

// All zero for a count that names no layout.
RectifierCalibration ReadCalibration(const float* values, uint32_t count) {
  if (count == kShortCalibrationCount || count == kCalibrationCount) return CamRec_FromValues(values, count);
  RectifierCalibration first, second;
  // The 81 values hold two calibrations. Both are split out, and the one returned is what
  // CamRec_Split81 writes through its last argument.
  if (count == kDoubleCalibrationCount) CamRec_Split81(values, &second, &first);
  return first;
}

CameraRecord FrameCameraRecord(const RectifierConfig& config) {
  const RectifierCalibration calibration = ReadCalibration(config.pfCalib, config.u32CalibCount);
  // Without a crop one for the whole image is made, so the record passes through CamRec_ApplyCrop
  // either way.
  const RectifierCrop crop =
      config.pCrop ? *config.pCrop
                   : CamRec_WholeImageCrop(calibration, config.i32MainWidth, config.i32AuxWidth);
  return CamRec_ApplyCrop(calibration, crop, kCalibrationCount, /*clean_translation=*/true);
}

bool CreateGray(ImageSize size, GrayImagePtr& image) {
  image.reset(GrayImage_Create(size.width, size.height, size.width, kGray));
  return image != nullptr;
}

bool InitView(const RectifiedCamera& camera, ImageSize size, RectifierView& view) {
  view.camera = camera;
  // WarpByCalibration converts a frame into pGray and warps from there into pRect, hence the
  // frame's size for the one and the working size for the other.
  if (!CreateGray(camera.model.source_size, view.pGray) || !CreateGray(size, view.pRect)) return false;
  if (!view.stCalibTables.Allocate(size) || !view.stCorrTables.Allocate(size)) return false;
  // The calibration is fixed from here on, so these tables are built once. stCorrTables is merely
  // allocated; the empty corr_tables_layout makes the first corrected warp build it.
  Rectifier_BuildMaps(camera, view.stCalibTables);
  return true;
}

bool BuildBackTables(Rectifier& r) {
  const MatF32 x = MatF32_Create({}, r.size.height, r.size.width);
  const MatF32 y = MatF32_Create({}, r.size.height, r.size.width);
  // Views into x and y, which must therefore live until the inversion is done. The chain tests
  // them before anything is written through them.
  const FloatMapPair forward = {x.plane(), y.plane()};
  return forward && r.stBackTables.AllocateForGray(r.size) &&
         Rectifier_BuildFloatMaps(AtWorkingSize(r.main.camera, r.size, r.scale), forward) &&
         FloatMaps_Invert({forward, &r.stBackTables});
}

bool Configure(const RectifierConfig& config, Rectifier& r) {
  r.afCam38 = FrameCameraRecord(config);
  r.tracking.horizontal_baseline = r.afCam38.HasHorizontalBaseline();
  if (config.pTuning) r.stTuning = *config.pTuning;
  r.u32RemapMode = config.u32RemapMode;
  r.size = {config.i32Width, config.i32Height};
  // Taken from the main frame and used for both cameras: 1280 columns brought to 640 give 0.5.
  r.scale = {static_cast<float>(config.i32Width) / static_cast<float>(config.i32MainWidth),
             static_cast<float>(config.i32Height) / static_cast<float>(config.i32MainHeight)};
  // Reads the record and the scale through `r`, so both must be set before the first call.
  const auto describe = [&](CameraSide side, ImageSize frame, const RectifierLens* lens) {
    return DescribeCamera(r.afCam38, side, frame, r.scale, lens, config.u64MapFlags);
  };
  // BuildBackTables stands last because it needs r.main.camera, which the first InitView stores.
  return InitView(describe(CameraSide::kMain, {config.i32MainWidth, config.i32MainHeight}, config.pLensMain),
                  r.size, r.main) &&
         InitView(describe(CameraSide::kAux, {config.i32AuxWidth, config.i32AuxHeight}, config.pLensAux),
                  r.size, r.aux) &&
         CreateGray(r.size, r.tracking.pPrevMain) && CreateGray(r.size, r.tracking.pPrevAux) &&
         BuildBackTables(r);
}

int32_t ShortestSide(const RectifierConfig& config) {
  return std::min({config.i32MainWidth, config.i32MainHeight, config.i32AuxWidth, config.i32AuxHeight,
                   config.i32Width, config.i32Height});
}

}  // namespace

bool Rectifier_TakesConfig(const RectifierConfig& config) {
  // The lower limit also keeps the main frame's sides above zero, and Configure divides by them.
  return config.pfCalib && ShortestSide(config) >= kSmallestSide;
}

RectifierStatus Rectifier_Init(Rectifier** out, const RectifierConfig* config) {
  if (!out || !config || !Rectifier_TakesConfig(*config)) return RectifierStatus::kBadArgument;
  // Owned here until complete, so a failure in Configure frees what was already allocated.
  std::unique_ptr<Rectifier> rectifier(new (std::nothrow) Rectifier);
  if (!rectifier || !Configure(*config, *rectifier)) return RectifierStatus::kBadArgument;
  *out = rectifier.release();
  return RectifierStatus::kSuccess;
}

void Rectifier_Release(Rectifier** rectifier) {
  // The caller's pointer is null before the destructor runs, and deleting null does nothing.
  if (rectifier) delete std::exchange(*rectifier, nullptr);
}

}  // namespace zeltora
