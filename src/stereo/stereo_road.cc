// Stereo_Process. A pair's disparity job runs between this call and the next, which publishes its result.
#include "stereo/engine.h"

namespace zeltora {
namespace {

void RunDisparityJob(void* argument) {
  auto* engine = static_cast<StereoEngine*>(argument);
  Dfs_RunTask(engine->dfs, engine->job);
}

void TakeStereoRoad(StereoEngine& engine, const AdmittedFrames& frames, bool stable) {
  const StereoPlanes& planes = engine.planes;
  const bool first_pair = engine.first_pair;
  engine.WaitForTask();

  // A rectifier that cannot track still writes the planes, with the correction it has.
  if (first_pair || !stable) Rectifier_ResetHomography(engine.rectifier, first_pair);
  // The rectifier writes YUV triples. It takes no frame of RGB triples, whose colour image keeps their
  // format.
  const PixelFormat main_format = frames.main->format;
  const PlanarImage colour = engine.ColourImage(IsPackedColour(main_format) ? main_format : kYuv24);
  Rectifier_Update(engine.rectifier, frames.main, frames.aux, &colour, planes.left.data, planes.right.data,
                   &engine.range.min, &engine.range.max);

  CopyPlane<uint8_t>(planes.result, planes.snapshot);
  engine.PrepareJob(colour, Shift{});
  engine.Post(RunDisparityJob);
  if (!first_pair)
    Rectifier_Warp(engine.rectifier, planes.snapshot.data, planes.depth.data, WarpTables::kBackToFrame);
}

}  // namespace

StatusCode Stereo_Process(StereoEngine* engine, const PlanarImage* main, const PlanarImage* aux, int32_t,
                          bool stable) {
  AdmittedFrames frames;
  if (!engine || !frames.Admit(engine->heap, main, engine->main_size, aux, engine->aux_size)) {
    return kPreconditionFailed;
  }
  if (engine->segmentation_on && engine->focus.count > 0) {
    return engine->segmenter.WriteDepthMap(*frames.main, engine->focus.values[0], engine->planes.depth);
  }
  if (engine->rectifier) TakeStereoRoad(*engine, frames, stable);
  return kOk;
}

}  // namespace zeltora
