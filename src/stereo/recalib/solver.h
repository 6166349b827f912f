// The online re-calibration: from matched points to better correction homographies.
//
// A fit makes the matches lie on common epipolar lines. That leaves the position along the baseline open,
// so the auxiliary image is then shifted until nine in ten disparities have the sign that the baseline gives.
#pragma once

#include "stereo/recalib/camera_record.h"
#include "stereo/recalib/homography.h"
#include "stereo/recalib/levenberg_marquardt.h"

namespace zeltora {

// One refinement's results; identities until `solved`.
struct RecalibState {
  HostHeap heap;
  bool solved = false;
  RecalibFit fit;
  RecalibCorrection correction;
};

enum class SolveResult {
  kRejected = 0,  // too few matches, no memory, or an implausible fit
  kAccepted = 1,
  kBest = 2,  // and it has lowered the best residual
};

// Null without memory.
inline HostPtr<RecalibState> Recalib_CreateState(HostHeap heap) {
  return MakeOnHost<RecalibState>(heap, RecalibState{heap});
}

// Fits, and shifts along the baseline. The state stays unsolved if memory is exhausted.
void Recalib_Optimize(RecalibState& state, const RecalibProblem& problem);

SolveResult Recalib_Solve(RecalibState* state, const RecalibProblem& problem, float* best_residual);

// Both return whether the state is solved.
bool Recalib_GetHomographies(const RecalibState& state, Mat3* main, Mat3* aux);
bool Recalib_GetCameraMatrices(const RecalibState& state, Mat3* main, Mat3* aux, Mat3* aux_rotation);

// The record with the auxiliary intrinsics and the rotation that the state's solution implies.
CameraRecord Recalib_UpdateCameraRecord(const CameraRecord& record, const RecalibState& state,
                                        WorkingScale scale);

// Improves on `current` from pairs in the uncorrected working images, or returns it if the fit fails.
// `refined_record` may be null.
HomographyPair Recalib_RefineHomographies(const CameraRecord& record, ImageSize size, WorkingScale scale,
                                          const PointPairs& pairs, const HomographyPair& current,
                                          bool pin_rotation, CameraRecord* refined_record);

}  // namespace zeltora
