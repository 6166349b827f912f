/*
 * Takes a job through its stages: the rectified pair is laid into the unit's images, the unit
 * runs, and its tiles are sampled into maps from which post-processing makes the result. Session
 * and maps stay in the context for the next job.
 */
#include "stereo/dfs_backend.h"

namespace zeltora {
namespace {

bool Dfs_FillInputs(DfsSession& dfs, const DisparityJob& job) {
  const DfsLayout layout(job);
  if (dfs.size != layout.UnitImageSize()) {  // not open yet, or open for another orientation
    Dfs_CloseSession(dfs);
    if (Dfs_OpenSession(dfs, layout.UnitImageSize()) != DfsOpenStatus::kOpened) return false;
  }
  layout.FillLeft(job.left, dfs.Pixels(dfs.left));
  layout.FillRight(job.right, dfs.Pixels(dfs.right));
  return true;
}

}  // namespace

void Dfs_ReadResult(DfsRunContext& context, const DisparityJob& job) {
  Dfs_Untile(DfsLayout(job), context.session.Tiles(), context.maps.current.map, context.maps.validity);
  Dfs_PostProcess(context.maps, job);
}

bool Dfs_RunTask(DfsRunContext& context, const DisparityJob& job) {
  if (!PostProcessMaps::HasMaps(job.left.width, job.left.height) || !job.range.Negatable()) return false;
  // The block stands for all the maps, which are allocated once and then kept.
  if (!context.maps.block && !context.maps.Allocate(context.heap, job.left.width, job.left.height))
    return false;
  if (!Dfs_FillInputs(context.session, job) || !Dfs_Run(context.session)) return false;
  Dfs_ReadResult(context, job);
  return true;
}

}  // namespace zeltora
