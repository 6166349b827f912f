// How far matched points are from obeying the epipolar geometry, as a function of nine parameters: a small
// rotation of camera 2 (the auxiliary one), and the focal scale and principal point of each camera.
#pragma once

#include <array>
#include <span>

#include "stereo/recalib/mat3.h"
#include "stereo/recalib/matrix.h"
#include "stereo/recalib/point.h"

namespace zeltora {

struct RecalibMatch {
  Point2f main;
  Point2f aux;
};

// In pixels of the images that were matched.
struct RecalibCamera {
  double fx = 0;
  double fy = 0;
  double cx = 0;
  double cy = 0;
  ImageSize size;
};

struct RecalibIntrinsics {
  RecalibCamera main;
  RecalibCamera aux;
  Vec3 translation{};
};

enum class ResidualModel {
  kRectified = 1,  // the signed Sampson distance once both images are corrected
  kEpipolar = 2,   // the distances of both points from their epipolar lines, with the whole translation
};

struct RecalibProblem {
  std::span<const RecalibMatch> matches;
  RecalibIntrinsics intrinsics;
  bool horizontal = true;  // the baseline, more or less
  ResidualModel model = ResidualModel::kRectified;
  bool pin_rotation = false;  // damp the turn that the matches can hardly tell from a change of depth
};

// Angles are radians, principal points fractions of the image size.
enum RecalibParameter {
  kAngleX,
  kAngleY,
  kAngleZ,
  kAuxScale,
  kAuxCenterX,
  kAuxCenterY,
  kMainScale,
  kMainCenterX,
  kMainCenterY,
  kRecalibParameterCount,
};
using RecalibParameters = std::array<double, kRecalibParameterCount>;

// The parameters that change nothing.
RecalibParameters Recalib_NominalParameters(const RecalibIntrinsics& intrinsics);

// Rz(c) Ry(b) Rx(a), where Ry turns against the right-hand rule.
Mat3 Recalib_RotationFromAngles(double a, double b, double c);

// What a set of parameters stands for.
struct RecalibCorrection {
  Mat3 main_camera = Mat3_Identity();
  Mat3 aux_camera = Mat3_Identity();
  Mat3 aux_rotation = Mat3_Identity();  // camera 1 never turns
  Mat3 main_homography = Mat3_Identity();
  Mat3 aux_homography = Mat3_Identity();
};
RecalibCorrection Recalib_Correction(const RecalibIntrinsics& intrinsics, const RecalibParameters& p);

// The cross-product matrix of the baseline's direction within the image plane.
Mat3 Recalib_BaselineSkew(const RecalibProblem& problem);

// One residual, and one row of derivatives by the parameters, for each match.
void Recalib_ResidualRectified(const RecalibProblem& problem, const RecalibParameters& p, VecF64& residuals);
void Recalib_ResidualEpipolar(const RecalibProblem& problem, const RecalibParameters& p, VecF64& residuals);
void Recalib_JacobianRectified(const RecalibProblem& problem, const RecalibParameters& p, MatF64& jacobian);
void Recalib_JacobianEpipolar(const RecalibProblem& problem, const RecalibParameters& p, MatF64& jacobian);

}  // namespace zeltora
