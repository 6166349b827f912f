// Runs disparity jobs: through the depth-from-stereo unit, then through the post-processing.
#pragma once

#include "base/buffer.h"
#include "stereo/dfs_session.h"
#include "stereo/disparity_job.h"
#include "stereo/post_process.h"

namespace zeltora {

// What the jobs of one engine keep between them. They all have one rectified size, and never overlap.
struct DfsRunContext {
  explicit DfsRunContext(HostHeap engine_heap) : heap(engine_heap) {}
  DfsRunContext(const DfsRunContext&) = delete;
  DfsRunContext& operator=(const DfsRunContext&) = delete;
  ~DfsRunContext() { Dfs_CloseSession(session); }

  HostHeap heap;
  DfsSession session;
  PostProcessMaps maps;
};

// Opens the unit if need be. After a failure the job's result is as it was, and the next job tries again. A
// picture without maps at half its size, or a range that cannot be mirrored, fails before anything is
// touched.
bool Dfs_RunTask(DfsRunContext& context, const DisparityJob& job);

// The last step of a job: from the unit's output to the job's result.
void Dfs_ReadResult(DfsRunContext& context, const DisparityJob& job);

}  // namespace zeltora
