/*
 * Estimates what is still wrong with the rectification of a stereo pair from matched points, and
 * turns it into homographies and a new camera record. Recalib_Solve checks the input, resets the
 * state, lets Recalib_Optimize fit and store a correction there, and then judges the fit. The
 * getters and Recalib_UpdateCameraRecord read that stored correction, so they come after a solve.
 * Recalib_RefineHomographies runs the whole sequence on top of homographies already in use.
 */
#include "stereo/recalib/solver.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "stereo/recalib/ordering.h"
#include "stereo/recalib/rotation.h"

namespace zeltora {
namespace {

constexpr size_t kFewestMatches = 7;
constexpr int kMaxIterations = 100;
constexpr double kTargetResidual = 0.01;
constexpr double kPlausibleChange = 0.1;  // of the roll in radians, and of either focal scale
// Starting value for the best residual: a plausible fit has to come below it to count as an
// improvement.
constexpr float kWorstResidual = 1e6f;

double MappedCoordinate(const Mat3& homography, Point2f point, int axis) {
  const Vec3 mapped = Mat3_MulVec(homography, {point.x, point.y, 1});
  return mapped[axis] / mapped[2];
}

// The translation of the auxiliary image that leaves at most a tenth of the disparities the wrong sign.
Mat3 BaselineShift(const RecalibProblem& problem, const RecalibCorrection& correction) {
  // Needs at least one match. A zero baseline gives the identity, as neither sign of the disparity
  // is then wrong.
  const int axis = problem.horizontal ? 0 : 1;
  std::vector<double> disparities;
  for (const RecalibMatch& match : problem.matches) {
    disparities.push_back(MappedCoordinate(correction.main_homography, match.main, axis) -
                          MappedCoordinate(correction.aux_homography, match.aux, axis));
  }
  // A mapped point can be NaN, which plain comparison cannot order; sorted last, it stays clear of
  // the low quantile.
  std::ranges::sort(disparities, LessWithNanLast);
  const auto quantile = [&](float share) {
    return disparities[static_cast<size_t>(static_cast<float>(disparities.size()) * share)];
  };

  Mat3 shift = Mat3_Identity();
  const double baseline = problem.intrinsics.translation[axis];
  // Shifting the auxiliary image by s lowers the disparities by s. Of 25 sorted disparities the
  // quantile is number 2, counted from 0; if it is -3, the shift of -3 raises it to 0 and at most
  // two stay negative. A quantile already on the right side gives no shift.
  if (baseline < 0) shift[3 * axis + 2] = std::min(quantile(0.1f), 0.0);
  if (baseline > 0) shift[3 * axis + 2] = std::max(quantile(0.9f), 0.0);
  return shift;
}

// Both images were rectified into the main camera's intrinsics.
RecalibIntrinsics WorkingIntrinsics(const CameraRecord& record, ImageSize size, WorkingScale scale) {
  const Intrinsics working = record.main.intrinsics.Scaled(scale);
  const RecalibCamera camera = {working.fx, working.fy, working.cx, working.cy, size};
  return {camera, camera, {record.translation[0], record.translation[1], record.translation[2]}};
}

}  // namespace

void Recalib_Optimize(RecalibState& state, const RecalibProblem& problem) {
  const std::optional<RecalibFit> fit =
      Recalib_LevenbergMarquardt(state.heap, problem, kMaxIterations, kTargetResidual);
  // Leaves `solved` as it was, which is how Recalib_Solve learns of the failure after its reset.
  if (!fit) return;
  RecalibCorrection correction = Recalib_Correction(problem.intrinsics, fit->parameters);
  // Multiplied on the left, the shift acts on pixels already corrected. It goes into the
  // homography alone; the stored auxiliary camera matrix does without it.
  correction.aux_homography = Mat3_Mul(BaselineShift(problem, correction), correction.aux_homography);
  state = {state.heap, /*solved=*/true, *fit, correction};
}

// `best_residual` is read and lowered, so one variable can be carried through several solves to
// find the best. A fit rejected for its changes stays in the state with `solved` set; go by the
// result, not by the getters.
SolveResult Recalib_Solve(RecalibState* state, const RecalibProblem& problem, float* best_residual) {
  const ImageSize size = problem.intrinsics.main.size;
  if (!state || problem.matches.size() < kFewestMatches || size.width < 1 || size.height < 1)
    return SolveResult::kRejected;
  *state = {state->heap};
  Recalib_Optimize(*state, problem);
  if (!state->solved) return SolveResult::kRejected;

  const RecalibParameters& p = state->fit.parameters;
  // An auxiliary scale of 1.12 is a change of 0.12 and rejects the fit; 1.05 passes.
  const double changes[] = {std::abs(p[kAngleZ]), std::abs(p[kAuxScale] - 1), std::abs(p[kMainScale] - 1)};
  if (std::ranges::any_of(changes, [](double change) { return change > kPlausibleChange; }))
    return SolveResult::kRejected;
  // Not the plain opposite of the test above: a NaN or a change of exactly the limit gets past
  // that one but fails here, and is accepted without becoming the best. The negated comparison
  // below treats a NaN residual likewise.
  const bool plausible =
      std::ranges::all_of(changes, [](double change) { return change < kPlausibleChange; });
  if (!plausible || !(state->fit.final_residual < *best_residual)) return SolveResult::kAccepted;
  *best_residual = static_cast<float>(state->fit.final_residual);
  return SolveResult::kBest;
}

// The outputs are written even if nothing was solved; the return value tells whether they mean
// anything.
bool Recalib_GetHomographies(const RecalibState& state, Mat3* main, Mat3* aux) {
  MatCopy(&state.correction.main_homography, main);
  MatCopy(&state.correction.aux_homography, aux);
  return state.solved;
}

bool Recalib_GetCameraMatrices(const RecalibState& state, Mat3* main, Mat3* aux, Mat3* aux_rotation) {
  MatCopy(&state.correction.main_camera, main);
  MatCopy(&state.correction.aux_camera, aux);
  MatCopy(&state.correction.aux_rotation, aux_rotation);
  return state.solved;
}

CameraRecord Recalib_UpdateCameraRecord(const CameraRecord& record, const RecalibState& state,
                                        WorkingScale scale) {
  Mat3 main_camera, aux_camera, aux_rotation;
  Recalib_GetCameraMatrices(state, &main_camera, &aux_camera, &aux_rotation);
  // The rotation of the record first, then the correction on top of it.
  const Mat3F q = Mat3_Mul(Mat3_Cast<float>(aux_rotation), AuxRectifyingRotation(record));
  // Solves for the auxiliary camera K with which main * q * inverse(K) equals aux_camera * q *
  // inverse(old K), main being the scaled main camera. If aux_camera equals main, the old
  // intrinsics come back.
  const Mat3F camera = Mat3_Mul(CameraMatrix(record.aux.intrinsics), Mat3F_Invert(q),
                                Mat3F_Invert(Mat3_Cast<float>(aux_camera)),
                                CameraMatrix(record.main.intrinsics.Scaled(scale)), q);
  CameraRecord updated = record;
  // The product need not have the exact form of a camera matrix; its other entries are dropped.
  updated.aux.intrinsics = {.fx = camera[0], .fy = camera[4], .cx = camera[2], .cy = camera[5]};
  // Negated because AuxRectifyingRotation negates it again on reading. The angles below are those
  // of q itself, about x, y and z: q[6] = -0.5 gives 30 degrees about y.
  updated.rotation = Vec3F_Negate(Rotation_MatrixToVector(q));
  updated.angles = {ToDegrees(std::atan2(q[7], q[8])),
                    ToDegrees(std::atan2(-q[6], std::sqrt(q[7] * q[7] + q[8] * q[8]))),
                    ToDegrees(std::atan2(q[3], q[0]))};
  return updated;
}

HomographyPair Recalib_RefineHomographies(const CameraRecord& record, ImageSize size, WorkingScale scale,
                                          const PointPairs& pairs, const HomographyPair& current,
                                          bool pin_rotation, CameraRecord* refined_record) {
  // Mapped through the current homographies first, so the solver sees just the error they leave.
  const PointPairs corrected = Recalib_MapMatchedPoints(pairs, current);
  std::vector<RecalibMatch> matches;
  matches.reserve(corrected.count());
  for (int i = 0; i < corrected.count(); ++i) matches.push_back({corrected.main[i], corrected.aux[i]});
  const RecalibProblem problem = {matches, WorkingIntrinsics(record, size, scale),
                                  record.HasHorizontalBaseline(), ResidualModel::kRectified, pin_rotation};

  const HostPtr<RecalibState> state = Recalib_CreateState({});
  float best_residual = kWorstResidual;
  // Recalib_Solve turns down a null state, so the state is dereferenced below only after a
  // success.
  const bool improved = Recalib_Solve(state.get(), problem, &best_residual) == SolveResult::kBest;
  if (refined_record) *refined_record = improved ? Recalib_UpdateCameraRecord(record, *state, scale) : record;
  if (!improved) return current;
  HomographyPair step;
  Recalib_GetHomographies(*state, &step.main, &step.aux);
  // The step was estimated on corrected points, so it has to act after the current homography.
  return {Mat3_Mul(step.main, current.main), Mat3_Mul(step.aux, current.aux)};
}

}  // namespace zeltora
