/*
 * Fits the calibration parameters by damped least squares, starting from their nominal values.
 * Each round solves the normal equations with extra weight on the diagonal, evaluates the trial
 * parameters and compares the real gain with the predicted one. A good step is taken, the
 * equations are formed anew and the damping is adapted; a bad one leaves them alone and raises the
 * damping. Parameters that hardly affect the residuals are dropped before solving and get a zero
 * step.
 */
#include "stereo/recalib/levenberg_marquardt.h"

#include <cmath>

namespace zeltora {
namespace {

constexpr int kCount = kRecalibParameterCount;
constexpr double kNegligibleCurvature = 1e-9;  // of the largest
constexpr double kNegligibleSquaredGradient = 1e-15;
constexpr double kTolerance = 1e-5;
constexpr double kFirstDamping = 0.1;  // of the largest curvature
constexpr double kFastestRelaxation = 0.3333;

// Once the fit is close, a step must earn its keep.
constexpr double kLeastGainPerMatch = 0.001;
constexpr double kLargeParameter = 0.1;
constexpr double kLargeGrowth = 0.025;
constexpr double kGainThatJustifiesGrowth = 0.1;

double LargestDiagonal(const MatF64& matrix) {
  double largest = 0;
  for (int i = 0; i < matrix.rows(); ++i) largest = std::max(largest, matrix(i, i));
  return largest;
}

// The added tolerance keeps the bound above zero when `beside` is 0. At the nominal parameters a
// squared step below 1e-10, a length of 1e-5, therefore counts as nothing.
bool IsNegligible(double change, double beside) { return change < (beside + kTolerance) * kTolerance; }

class Minimiser {
 public:
  Minimiser(HostHeap heap, const RecalibProblem& problem)
      : heap_(heap), problem_(problem), matches_(static_cast<int>(problem.matches.size())) {}

  bool HasMemory() const {
    return residuals_ && jacobian_ && transposed_ && normal_ && gradient_ && damped_ && step_;
  }

  RecalibFit Run(int max_iterations, double target_residual) {
    // Evaluation must come before linearising, which reads the residuals it leaves behind. There
    // must be at least one match, as the mean divides by their number.
    cost_ = reported_cost_ = Evaluate(p_);
    const double initial_residual = std::sqrt(cost_ / matches_);
    Linearise();
    damping_ = kFirstDamping * LargestDiagonal(normal_);
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
      if (cost_ < target_residual * target_residual * matches_) break;
      if (Vec_SquaredNorm(full_gradient_) < kNegligibleSquaredGradient) break;
      const Verdict verdict = TryStep();
      if (verdict == Verdict::kStop) break;
      if (verdict == Verdict::kRejected) {
        // Rejections in a row raise the damping ever faster, by 2, 4, then 8, which makes 64 after
        // three. A taken step sets the growth back to 2.
        damping_ *= damping_growth_;
        damping_growth_ *= 2;
      }
    }
    return {p_, initial_residual, std::sqrt(reported_cost_ / matches_)};
  }

 private:
  enum class Verdict { kTaken, kRejected, kStop };

  // Leaves the residuals of `p` behind and returns the sum of their squares.
  double Evaluate(const RecalibParameters& p) {
    if (problem_.model == ResidualModel::kRectified) Recalib_ResidualRectified(problem_, p, residuals_);
    if (problem_.model == ResidualModel::kEpipolar) Recalib_ResidualEpipolar(problem_, p, residuals_);
    return Vec_SquaredNorm(residuals_.elements());
  }

  // Forms the normal equations at the current parameters, which were the last to be evaluated.
  void Linearise() {
    if (problem_.model == ResidualModel::kRectified) Recalib_JacobianRectified(problem_, p_, jacobian_);
    if (problem_.model == ResidualModel::kEpipolar) Recalib_JacobianEpipolar(problem_, p_, jacobian_);
    // The last reduction may have shrunk both, so they get their full size back before being
    // filled.
    normal_.Reshape(kCount, kCount);
    gradient_.Reshape(kCount, 1);
    Mat_Transpose(jacobian_, transposed_);
    Mat_Mul(transposed_, jacobian_, normal_);
    Mat_MulVec(transposed_, residuals_, gradient_);
    // Saved before the reduction drops entries, because the stopping test and the predicted gain
    // use all parameters.
    std::ranges::copy(gradient_.elements(), full_gradient_.begin());
    dropped_ = Recalib_ReduceNormalEquations(normal_, gradient_);
  }

  std::optional<RecalibParameters> DampedStep() {
    // Works on a copy, since after a rejection the same undamped equations are solved again with
    // more damping.
    damped_.Assign(normal_);
    for (int i = 0; i < damped_.rows(); ++i) damped_(i, i) += damping_;
    if (!Recalib_SolveLinear(heap_, damped_, gradient_, step_)) return std::nullopt;
    return Recalib_ExpandStep(dropped_, step_);
  }

  Verdict TryStep() {
    const std::optional<RecalibParameters> step = DampedStep();
    if (!step) return Verdict::kRejected;
    if (IsNegligible(Vec_SquaredNorm(*step), SquaredDistanceFromNominal())) return Verdict::kStop;

    RecalibParameters trial = nominal_;
    // Only the parameters before kMainScale move; the rest keep their nominal values in each
    // trial. The step is subtracted because it solves for the positive gradient.
    for (int i = 0; i < kMainScale; ++i) trial[i] = p_[i] - (*step)[i];
    const double trial_cost = Evaluate(trial);
    if (IsNegligible(std::abs(cost_ - trial_cost), cost_)) return Verdict::kStop;
    const double gain_ratio = (cost_ - trial_cost) / PredictedGain(*step);
    // Written as a negation so that a NaN ratio is rejected too.
    if (!(gain_ratio > 0)) return Verdict::kRejected;

    reported_cost_ = trial_cost;
    if (close_ && !IsWorthTaking(trial, trial_cost)) return Verdict::kStop;
    // Set after the check above, so the step that first brings the fit close is not itself held to
    // the stricter test. Once set, it stays.
    close_ = close_ || trial_cost <= close_cost_;
    p_ = trial;
    cost_ = trial_cost;
    Linearise();
    const double agreement = 2 * gain_ratio - 1;
    // A gain ratio of 0.5 leaves the damping as it is, 1 cuts it to a third, and 0.1 raises it to
    // 1 + 0.8^3 = 1.512 times, even though the step was taken.
    damping_ *= std::max(kFastestRelaxation, 1 - agreement * agreement * agreement);
    damping_growth_ = 2;
    return Verdict::kTaken;
  }

  double SquaredDistanceFromNominal() const {
    RecalibParameters offset;
    for (int i = 0; i < kCount; ++i) offset[i] = p_[i] - nominal_[i];
    return Vec_SquaredNorm(offset);
  }

  // Must run before the damping changes, as it needs the value the step was solved with. Dropped
  // parameters have a zero step and add nothing.
  double PredictedGain(const RecalibParameters& step) const {
    double gain = 0;
    for (int i = 0; i < kCount; ++i) gain += 0.5 * step[i] * (full_gradient_[i] + damping_ * step[i]);
    return gain;
  }

  // Not if it gains next to nothing, or gains little by driving a large parameter further out.
  bool IsWorthTaking(const RecalibParameters& trial, double trial_cost) const {
    const double gain = cost_ - trial_cost;
    // With 60 matches and a cost below 60, a gain up to 0.06 is refused and one from 6 on is
    // accepted. Between them, a parameter going from 0.08 to 0.12 refuses the step.
    if (std::abs(gain) <= kLeastGainPerMatch * matches_) return false;
    if (gain >= kGainThatJustifiesGrowth * std::max<double>(matches_, trial_cost)) return true;
    for (int i = 0; i < kMainScale; ++i) {
      if (std::abs(trial[i]) > kLargeParameter && std::abs(trial[i]) - std::abs(p_[i]) > kLargeGrowth)
        return false;
    }
    return true;
  }

  // Members are initialised in the order declared, so the heap, the problem and the match count
  // must stay ahead of the buffers and nominal values built from them.
  const HostHeap heap_;
  const RecalibProblem& problem_;
  const int matches_;
  const int close_cost_ = matches_ / 3;  // whole squared pixels: a third of one per match
  const RecalibParameters nominal_ = Recalib_NominalParameters(problem_.intrinsics);

  VecF64 residuals_ = Vec_Create(heap_, matches_);
  MatF64 jacobian_ = Mat_Create(heap_, matches_, kCount);
  MatF64 transposed_ = Mat_Create(heap_, kCount, matches_);
  MatF64 normal_ = Mat_Create(heap_, kCount, kCount);
  VecF64 gradient_ = Vec_Create(heap_, kCount);
  MatF64 damped_ = Mat_Create(heap_, kCount, kCount);
  VecF64 step_ = Vec_Create(heap_, kCount);
  RecalibParameters full_gradient_{};
  DroppedParameters dropped_;

  RecalibParameters p_ = nominal_;
  double cost_ = 0;
  double reported_cost_ = 0;  // of the last step that improved, even if it was not taken
  double damping_ = 0;
  double damping_growth_ = 2;
  bool close_ = false;
};

}  // namespace

std::optional<RecalibFit> Recalib_LevenbergMarquardt(HostHeap heap, const RecalibProblem& problem,
                                                     int max_iterations, double target_residual) {
  Minimiser minimiser(heap, problem);
  if (!minimiser.HasMemory()) return std::nullopt;
  return minimiser.Run(max_iterations, target_residual);
}

DroppedParameters Recalib_ReduceNormalEquations(MatF64& normal, VecF64& gradient) {
  const double negligible = LargestDiagonal(normal) * kNegligibleCurvature;
  DroppedParameters dropped;
  // If the whole diagonal is zero, the bound is zero as well and every parameter is dropped.
  for (int i = 0; i < kCount; ++i) dropped[i] = normal(i, i) <= negligible;

  int rows = 0;
  int entries = 0;
  for (int i = 0; i < kCount; ++i) {
    if (dropped[i]) continue;
    gradient[rows++] = gradient[i];
    for (int j = 0; j < kCount; ++j) {
      // Packs the kept entries towards the front in place. Writing never overtakes reading, and
      // the matrix must keep its full shape until the loop ends, or normal(i, j) would find the
      // wrong entries.
      if (!dropped[j]) normal[entries++] = normal(i, j);
    }
  }
  normal.Reshape(rows, rows);
  gradient.Reshape(rows, 1);
  return dropped;
}

RecalibParameters Recalib_ExpandStep(DroppedParameters dropped, const VecF64& step) {
  RecalibParameters full{};
  for (int i = 0, solved = 0; i < kCount; ++i) {
    // Undoes the packing: if only parameter 1 was dropped, a solved step (a, b, c, ...) becomes
    // (a, 0, b, c, ...).
    if (!dropped[i]) full[i] = step[solved++];
  }
  return full;
}

bool Recalib_SolveLinear(HostHeap heap, MatF64& matrix, const VecF64& right_side, VecF64& solution) {
  // The solver turns the right side into the solution in place, so it gets a copy and the gradient
  // survives for the next attempt.
  solution.Assign(right_side);
  return Mat_LuSolve(heap, matrix, solution);
}

}  // namespace zeltora
