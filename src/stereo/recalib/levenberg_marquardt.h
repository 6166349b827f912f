// Least squares over the re-calibration's parameters, by damped Gauss-Newton steps.
#pragma once

#include <bitset>
#include <optional>

#include "stereo/recalib/epipolar.h"

namespace zeltora {

struct RecalibFit {
  RecalibParameters parameters{};
  double initial_residual = 0;  // root mean squares
  double final_residual = 0;
};

// Starts from the nominal parameters, at which camera 1 stays. Nothing only if memory is exhausted.
std::optional<RecalibFit> Recalib_LevenbergMarquardt(HostHeap heap, const RecalibProblem& problem,
                                                     int max_iterations, double target_residual);

using DroppedParameters = std::bitset<kRecalibParameterCount>;

// Removes the rows and columns of the parameters that have next to no effect, and says which they were.
DroppedParameters Recalib_ReduceNormalEquations(MatF64& normal, VecF64& gradient);

// The step of all parameters: 0 for those that were dropped.
RecalibParameters Recalib_ExpandStep(DroppedParameters dropped, const VecF64& step);

// Destroys `matrix`. False if it is singular.
bool Recalib_SolveLinear(HostHeap heap, MatF64& matrix, const VecF64& right_side, VecF64& solution);

}  // namespace zeltora
