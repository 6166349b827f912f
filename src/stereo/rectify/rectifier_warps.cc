/*
 * Carries out the rectifier's warps, either by the calibration alone or with the corrections. The
 * calibrated warp goes through the gray copy of a frame into pRect, while the corrected one reads
 * the frame itself. Corrected tables are cached per view under the source layout they were built
 * for, and clearing that layout is how a new correction is made to take effect. Rectifier_Warp
 * stands apart: it reads tables and the size from a const rectifier and changes nothing in it.
 */
#include "stereo/rectify/rectifier_state.h"
#include "stereo/rectify/remap.h"

namespace zeltora {
namespace {

void WarpByCalibration(RectifierView& view, const PlanarImage& frame, RemapMode mode) {
  GrayImage_Convert(frame, *view.pGray);
  RemapStrips(*view.pGray, view.stCalibTables, view.pRect.get(), mode);
}

void WarpWithCorrection(RectifierView& view, const Mat3& correction, const PlanarImage& frame, RemapMode mode,
                        const PlanarImage* colour, const PlanarImage* luma) {
  // With nothing to write the cached tables stay as they are, even if the layout has changed.
  if (!colour && !luma) return;
  const SourceLayout layout = SourceLayout::Of(frame);
  // An empty optional differs from any layout, so cleared tables are rebuilt too. The correction
  // itself is not compared: a change in it goes unnoticed unless the layout is reset.
  if (view.corr_tables_layout != layout) {
    BuildCorrectedRemapMaps(correction, view.camera.model, layout, view.stCorrTables, mode);
    view.corr_tables_layout = layout;
  }
  if (colour && luma) {
    RemapStripsColour(frame, view.stCorrTables, colour, luma, mode);
  } else {
    RemapStrips(frame, view.stCorrTables, colour ? colour : luma, mode);
  }
}

}  // namespace

void Rectifier_WarpCalib(Rectifier& rectifier, FramePair frames, RemapMode mode) {
  WarpByCalibration(rectifier.main, frames.main, mode);
  WarpByCalibration(rectifier.aux, frames.aux, mode);
}

void Rectifier_WarpCorrTables(Rectifier& rectifier, FramePair frames, const WarpOutputs& outputs) {
  const RemapMode mode = rectifier.u32RemapMode;
  WarpWithCorrection(rectifier.main, rectifier.adCorr.main, frames.main, mode, outputs.main_colour,
                     outputs.main_luma);
  WarpWithCorrection(rectifier.aux, rectifier.adCorr.aux, frames.aux, mode, outputs.aux_colour,
                     outputs.aux_luma);
}

void Rectifier_WarpCorrected(Rectifier& rectifier, FramePair frames, const WarpOutputs& outputs) {
  // Forces a rebuild from the new auxiliary correction. Without an auxiliary output nothing would
  // be built, so the tables are left alone.
  if (outputs.aux_colour || outputs.aux_luma) rectifier.aux.corr_tables_layout.reset();
  Rectifier_WarpCorrTables(rectifier, frames, outputs);
}

RectifierStatus Rectifier_Warp(const Rectifier* rectifier, const uint8_t* source, uint8_t* destination,
                               WarpTables set) {
  if (!rectifier || !source || !destination) return RectifierStatus::kBadArgument;
  const RemapTableSet& tables =
      set == WarpTables::kSpare ? rectifier->stSpareTables : rectifier->stBackTables;
  // Tables that were never allocated leave the destination unwritten, and the call still succeeds.
  if (tables.index && tables.weights) {
    const PlanarImage warped = DenseGrayImage(destination, rectifier->size);
    // The cast serves the image record, which takes a mutable pointer; as the source of a warp the
    // plane is only read.
    RemapStrips(DenseGrayImage(const_cast<uint8_t*>(source), rectifier->size), tables, &warped,
                RemapMode::kBilinear);
  }
  return RectifierStatus::kSuccess;
}

}  // namespace zeltora
