/*
 * Projects random points into a main camera and a displaced auxiliary one, then checks that
 * recalibration recovers the difference from the matched pixels. SeenPairs makes the matches,
 * AsMatches reshapes them for calls that take a RecalibProblem, and Refine runs the whole path
 * from matches to homographies. The other tests take single steps of that path: residuals and
 * Jacobians, reduction of the normal equations, the solve with its running best residual, and the
 * update of the camera record.
 */
#include "stereo/recalib/solver.h"

#include <gmock/gmock.h>

#include <cmath>

#include "stereo/recalib/rotation.h"
#include "support/random.h"

namespace zeltora {
namespace {

using testing::ElementsAre;

constexpr ImageSize kSize = {480, 270};
constexpr RecalibCamera kCamera = {400, 410, 235, 140, kSize};

CameraRecord Record(Vec3F translation) {
  return {.main = {{400, 410, 235, 140}}, .aux = {{500, 500, 250, 130}}, .translation = translation};
}

// Points at depths of 500 to 4000, whose auxiliary camera is turned and has a longer focal length.
PointPairs SeenPairs(int count, Vec3F translation, Vec3F turn = {}, float zoom = 1) {
  test::Random random;
  std::vector<Vec3F> points;
  for (int i = 0; i < count; ++i) {
    // The limits keep the points inside the main image: 0.55 * 400 is 220 pixels either side of
    // column 235, so 15 to 455 of 480, and 0.3 * 410 gives rows 17 to 263 of 270.
    points.push_back(Vec3F_ScaleAdd({random.Float(-0.55f, 0.55f), random.Float(-0.3f, 0.3f), 1},
                                    random.Float(500, 4000), 0));
  }
  // The translation is rotated with the points, so it stays in the main camera's axes whatever the
  // turn. At focal length 400 a baseline of 20 shifts a point by 16 pixels at depth 500 and by 2
  // at depth 4000.
  return {Points_Project(points, {}, {{400, 410, 235, 140}}, 0),
          Points_Project(points, {turn, Mat3_MulVec(Rotation_VectorToMatrix(turn), translation)},
                         {{400 * zoom, 410 * zoom, 235, 140}}, 0)};
}

std::vector<RecalibMatch> AsMatches(const PointPairs& pairs) {
  std::vector<RecalibMatch> matches;
  for (int i = 0; i < pairs.count(); ++i) matches.push_back({pairs.main[i], pairs.aux[i]});
  return matches;
}

HomographyPair Refine(const PointPairs& pairs, Vec3F translation, const HomographyPair& current = {},
                      bool pin = false) {
  return Recalib_RefineHomographies(Record(translation), kSize, {}, pairs, current, pin, nullptr);
}

TEST(Epipolar, JacobiansMatchFiniteDifferences) {
  const std::vector<RecalibMatch> matches = AsMatches(SeenPairs(8, {-20, 3, 1}, {0.01f, 0, 0.02f}));
  const RecalibProblem problem = {matches, {kCamera, {380, 390, 250, 130, {500, 280}}, {-20, 3, 1}}};
  const RecalibParameters p = {0.02, -0.03, 0.04, 1.02, 0.48, 0.53, 0.97, 0.51, 0.49};
  for (const auto& [residual, differentiate] :
       {std::pair{&Recalib_ResidualRectified, &Recalib_JacobianRectified},
        {&Recalib_ResidualEpipolar, &Recalib_JacobianEpipolar}}) {
    MatF64 jacobian = Mat_Create({}, 8, 9), pinned = Mat_Create({}, 8, 9);
    differentiate(problem, p, jacobian);
    differentiate({matches, problem.intrinsics, true, problem.model, /*pin_rotation=*/true}, p, pinned);
    for (int k = 0; k < 9; ++k) {
      VecF64 sides[2] = {Vec_Create({}, 8), Vec_Create({}, 8)};
      for (int side = 0; side < 2; ++side) {
        RecalibParameters moved = p;
        moved[k] += side ? 1e-6 : -1e-6;
        residual(problem, moved, sides[side]);
      }
      for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(jacobian(i, k), (sides[1][i] - sides[0][i]) / 2e-6, 1e-4) << k;
        // Pinning adds 2e6 times the parameter to the first two columns of each row, here 40000
        // and -60000, and leaves the other seven alone.
        EXPECT_NEAR(pinned(i, k) - jacobian(i, k), k < 2 ? 2e6 * p[k] : 0, 1e-6);
      }
    }
  }
}

TEST(Epipolar, ResidualsMeasurePixelsAcrossTheBaseline) {
  // The points lie 10 pixels apart along the baseline, which must not count, and 3 across it. The
  // models scale those 3 differently: 2.12 rectified, 4.24 epipolar.
  const RecalibMatch matches[] = {{{100, 50}, {90, 53}}};
  const RecalibProblem problem = {matches, {kCamera, kCamera, {-20, 0, 0}}};
  VecF64 residual = Vec_Create({}, 1);
  Recalib_ResidualRectified(problem, Recalib_NominalParameters(problem.intrinsics), residual);
  EXPECT_NEAR(residual[0], 3 / std::sqrt(2), 1e-9);
  Recalib_ResidualEpipolar(problem, Recalib_NominalParameters(problem.intrinsics), residual);
  EXPECT_NEAR(residual[0], 3 * std::sqrt(2), 1e-9);
}

TEST(Solver, AlignsMatchesWithAnyBaseline) {
  for (const Vec3F& t : {Vec3F{-20, 0, 0}, {20, 0, 0}, {0, -20, 0}, {0, 20, 0}, {-20, 5, 0}, {6, 20, 0}}) {
    SCOPED_TRACE(testing::PrintToString(t));
    const PointPairs pairs = SeenPairs(100, t, {0.01f, -0.01f, 0.012f}, 1.015f);
    // The inner result is the starting point of a second, pinned pass, which must put the whole
    // correction into the auxiliary image.
    const HomographyPair refined = Refine(pairs, t, Refine(pairs, t), /*pin=*/true);
    EXPECT_THAT(refined.main, testing::Pointwise(testing::DoubleNear(1e-9), Mat3_Identity()));
    const PointPairs corrected = Recalib_MapMatchedPoints(pairs, refined);
    int wrong_way = 0;
    for (int i = 0; i < 100; ++i) {
      const Point2f offset = corrected.main[i] - corrected.aux[i];
      // Main minus aux must have the opposite sign to the baseline along its longer axis; a match
      // counts as wrong when the product is positive beyond rounding.
      wrong_way += (std::abs(t[0]) > std::abs(t[1]) ? offset.x * t[0] : offset.y * t[1]) > 0.01;
      // The shift runs along an image axis, which takes the matches off a tilted baseline by a constant.
      const Point2f relative = t[0] && t[1] ? offset - (corrected.main[0] - corrected.aux[0]) : offset;
      EXPECT_NEAR((relative.x * t[1] - relative.y * t[0]) / VectorLength(t), 0, 0.25);
    }
    EXPECT_LE(wrong_way, 10);
  }
}

TEST(Solver, ShiftsOnlyDisparitiesOfTheWrongSign) {
  // Without a translation both cameras see the same pixels, so after the loop main minus aux is 5.
  // That sign is wrong for a baseline of +20, which calls for a shift of 5, and right for -20.
  PointPairs pairs = SeenPairs(7, {});
  for (Point2f& point : pairs.aux) point.x -= 5;
  EXPECT_NEAR(Refine(pairs, {20, 0, 0}).aux[2], 5, 1e-4);
  EXPECT_NEAR(Refine(pairs, {-20, 0, 0}).aux[2], 0, 1e-4);
}

TEST(Solver, KeepsTheHomographiesWhenItCannotFit) {
  const Vec3F t = {-20, 0, 0};
  const HomographyPair current = {.aux = {1, 0, 2, 0, 1, 3, 0, 0, 1}};
  PointPairs poisoned = SeenPairs(40, t);
  poisoned.aux[3].y = NAN;
  // Six pairs, a roll of 0.15, a zoom of 1.25 and a single NaN among 40 pairs each prevent a fit,
  // while seven ordinary pairs are enough.
  for (const PointPairs& pairs :
       {SeenPairs(6, t), SeenPairs(40, t, {0, 0, 0.15f}), SeenPairs(40, t, {}, 1.25f), poisoned}) {
    EXPECT_EQ(Refine(pairs, t, current), current);
  }
  EXPECT_NE(Refine(SeenPairs(7, t), t, current), current);
}

TEST(Solver, ReportsEachFitAgainstTheBest) {
  const std::vector<RecalibMatch> matches = AsMatches(SeenPairs(50, {-20, 2, 4}, {0.01f, 0, 0.01f}));
  RecalibProblem problem = {matches, {kCamera, kCamera, {-20, 2, 4}}, true, ResidualModel::kEpipolar};
  const HostPtr<RecalibState> state = Recalib_CreateState({});
  float best = 1e6;
  EXPECT_EQ(Recalib_Solve(nullptr, problem, &best), SolveResult::kRejected);
  EXPECT_EQ(Recalib_Solve(state.get(), problem, &best), SolveResult::kBest);
  EXPECT_GT(state->fit.initial_residual, 3);
  EXPECT_LT(best, 0.3);
  // The same fit cannot beat the halved value, but is still close enough to be accepted.
  best /= 2;
  EXPECT_EQ(Recalib_Solve(state.get(), problem, &best), SolveResult::kAccepted);

  problem.model = ResidualModel{3};
  Recalib_Solve(state.get(), problem, &best);
  EXPECT_EQ(state->fit.parameters, Recalib_NominalParameters(problem.intrinsics));
}

TEST(Solver, DropsParametersWithoutEffect) {
  MatF64 normal = Mat_Create({}, 9, 9);
  VecF64 gradient = Vec_Create({}, 9);
  for (const int i : {1, 4, 8}) normal(i, i) = gradient[i] = i;
  normal(0, 0) = 8e-9;
  normal(1, 8) = 0.5;
  const DroppedParameters dropped = Recalib_ReduceNormalEquations(normal, gradient);
  // Parameters 1, 4 and 8 survive and close up into a 3 by 3 matrix, where 0.5 moves from (1, 8)
  // to (0, 2). Parameter 0 is dropped although its 8e-9 is not zero. Expanding the step puts zeros
  // back in the dropped places.
  EXPECT_THAT(normal.elements(), ElementsAre(1, 0, 0.5, 0, 4, 0, 0, 0, 8));
  EXPECT_THAT(Recalib_ExpandStep(dropped, gradient), ElementsAre(0, 1, 0, 0, 4, 0, 0, 0, 8));
}

TEST(Solver, RecordFollowsTheSolution) {
  CameraRecord record = Record({-20, 0, 0});
  record.rotation = {0, 0, 0.1f};
  RecalibState state = {.solved = true};
  state.correction =
      Recalib_Correction({kCamera, kCamera}, {0, 0, 0.3, 1.25, 235.0 / 480, 140.0 / 270, 1, 0, 0});
  const CameraRecord updated = Recalib_UpdateCameraRecord(record, state, {});
  // The focal length is divided by the ratio, 500 / 1.25, and 0.3 comes off the roll of 0.1. The
  // angle is the resulting -0.2 in degrees, with its sign turned.
  EXPECT_NEAR(updated.aux.intrinsics.fx, 400, 1e-3);
  EXPECT_NEAR(updated.aux.intrinsics.cy, 130, 1e-3);
  EXPECT_NEAR(updated.rotation[2], -0.2, 1e-5);
  EXPECT_NEAR(updated.angles[2], 11.459, 1e-3);
}

}  // namespace
}  // namespace zeltora
