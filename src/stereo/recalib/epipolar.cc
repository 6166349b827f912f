/*
 * Evaluates residuals and analytic derivatives for refining a stereo pair's rotation, focal scales
 * and principal points from matched points. The nine parameters become two camera matrices and a
 * rotation, these become a fundamental matrix F, and each match is then measured against F. The
 * templates Residuals and Jacobian share this path, while RectifiedModel and EpipolarModel supply
 * the form of F and the distance. The order of the parameter enumeration matters, because the code
 * selects factors by comparing and subtracting indices.
 */
#include "stereo/recalib/epipolar.h"

#include <cmath>

#include "stereo/recalib/camera_record.h"

namespace zeltora {
namespace {

constexpr double kQuarterTurn = 1.5707963235;
constexpr double kPinWeight = 2e6;

// The 2 x 2 block that turns about `axis`, with `on_axis` on the rest of the diagonal.
Mat3 Turn(int axis, double angle, double on_axis) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  if (axis == kAngleX) return {on_axis, 0, 0, 0, c, -s, 0, s, c};
  if (axis == kAngleY) return {c, 0, -s, 0, on_axis, 0, s, 0, c};
  return {c, -s, 0, s, c, 0, 0, 0, on_axis};
}

Mat3 RotationDerivative(const RecalibParameters& p, int by) {
  const auto factor = [&](int axis) {
    // Advancing an angle by a quarter turn differentiates its sine and cosine: cos becomes -sin,
    // and sin becomes cos. The constant 1 on the axis has derivative 0, and the other two factors
    // stay as they are.
    return axis == by ? Turn(axis, p[axis] + kQuarterTurn, 0) : Turn(axis, p[axis], 1);
  };
  return Mat3_Mul(factor(kAngleZ), factor(kAngleY), factor(kAngleX));
}

// A camera's parameters are its scale and, after it, the two of its principal point.
Mat3 CorrectedCamera(const RecalibCamera& camera, const RecalibParameters& p, int scale) {
  // One scale multiplies both focal lengths, so their ratio is preserved. The principal point is a
  // fraction of the image size: 0.5 of a width of 640 puts cx at 320.
  return CameraMatrix(RecalibCamera{p[scale] * camera.fx, p[scale] * camera.fy,
                                    p[scale + 1] * camera.size.width, p[scale + 2] * camera.size.height});
}

// By the camera's parameter number `which`, counted from its scale.
Mat3 CameraDerivative(const RecalibCamera& camera, int which) {
  // Each entry depends on a single parameter, so just the entries belonging to `which` are filled.
  // The constant 1 in the corner differentiates to 0.
  const auto if_by = [which](int parameter, double rate) { return parameter == which ? rate : 0; };
  return {if_by(0, camera.fx),
          0,
          if_by(1, camera.size.width),
          0,
          if_by(0, camera.fy),
          if_by(2, camera.size.height),
          0,
          0,
          0};
}

Mat3 InverseCamera(const RecalibCamera& c) {
  // The inverse of a camera matrix has the same shape, so it can be built as a camera: x = (u -
  // cx) / fx gives a focal term of 1 / fx and a centre of -cx / fx.
  return CameraMatrix(RecalibCamera{1 / c.fx, 1 / c.fy, -c.cx / c.fx, -c.cy / c.fy});
}

// What a fundamental matrix F, or its derivative, makes of one match (p1, p2).
struct EpipolarTerms {
  // All three terms are linear in `f`. Passing a derivative of F therefore gives the derivatives
  // of the same terms, which is how ResidualRate receives its `rate`.
  EpipolarTerms(const Mat3& f, const RecalibMatch& match) {
    const Vec3 p1 = {match.main.x, match.main.y, 1};
    main_line = Mat3_MulVec(f, {match.aux.x, match.aux.y, 1});
    aux_line = Mat3_MulVec(Mat3_Transpose(f), p1);
    mismatch = Vec3_Dot(p1, main_line);
  }

  // Products of the lines' normals.
  double MainDot(const EpipolarTerms& other) const {
    return main_line[0] * other.main_line[0] + main_line[1] * other.main_line[1];
  }
  double AuxDot(const EpipolarTerms& other) const {
    return aux_line[0] * other.aux_line[0] + aux_line[1] * other.aux_line[1];
  }

  Vec3 main_line;   // F p2
  Vec3 aux_line;    // F' p1
  double mismatch;  // p1' F p2
};

// A model's F is a product in which each of the two camera matrices and the rotation enters through one
// factor. CameraFactor gives that factor and CameraRate its derivative; the rotation enters as itself.
struct RectifiedModel {
  static Mat3 CameraFactor(const Mat3& camera) { return camera; }
  static Mat3 CameraRate(const Mat3&, const Mat3& derivative) { return derivative; }

  static Mat3 Fundamental(const RecalibProblem& problem, const Mat3& main, const Mat3& rotation,
                          const Mat3& aux) {
    // This equals H1' S H2, where H1 and H2 are the homographies that Recalib_Correction returns.
    // For a purely horizontal baseline, corrected points with third coordinate 1 give y2 - y1, the
    // row difference that rectification should remove.
    return Mat3_Mul(Mat3_Transpose(Mat3_Mul(main, InverseCamera(problem.intrinsics.main))),
                    Recalib_BaselineSkew(problem),
                    Mat3_Mul(aux, rotation, InverseCamera(problem.intrinsics.aux)));
  }

  static double Residual(const EpipolarTerms& t) {
    // Numerator and denominator both grow with F, so the scale of the baseline vector does not
    // affect the size of the residual.
    return t.mismatch / std::sqrt(t.MainDot(t) + t.AuxDot(t));
  }

  static double ResidualRate(const EpipolarTerms& t, const EpipolarTerms& rate) {
    const double norm = t.MainDot(t) + t.AuxDot(t);
    // The quotient rule for mismatch / sqrt(norm). The derivative of norm is twice the sum of the
    // two dot products, and that 2 cancels the half from the square root.
    return (rate.mismatch - t.mismatch * (t.MainDot(rate) + t.AuxDot(rate)) / norm) / std::sqrt(norm);
  }
};

struct EpipolarModel {
  static Mat3 CameraFactor(const Mat3& camera) { return Mat3_Invert(camera); }
  static Mat3 CameraRate(const Mat3& inverse, const Mat3& derivative) {
    // The derivative of an inverse is -K^-1 dK K^-1. The first argument is already the inverted
    // matrix that CameraFactor produced.
    return Mat3_Scale(Mat3_Mul(inverse, derivative, inverse), -1.0);
  }

  static Mat3 Fundamental(const RecalibProblem& problem, const Mat3& main, const Mat3& rotation,
                          const Mat3& aux) {
    const Mat3 reversed_baseline = Mat3_Transpose(CrossProductMatrix(problem.intrinsics.translation));
    return Mat3_Mul(Mat3_Transpose(main), reversed_baseline, rotation, aux);
  }

  // Dividing the mismatch by the length of a line's normal gives a point's distance from that
  // line. Gain combines both distances as a root of squares, so 3 and 4 pixels give a residual of
  // 5.
  static double Gain(const EpipolarTerms& t) { return std::sqrt(1 / t.MainDot(t) + 1 / t.AuxDot(t)); }
  static double Residual(const EpipolarTerms& t) { return std::abs(t.mismatch) * Gain(t); }

  static double ResidualRate(const EpipolarTerms& t, const EpipolarTerms& rate) {
    const double main = t.MainDot(t);
    const double aux = t.AuxDot(t);
    const double gain_rate = -(t.MainDot(rate) / (main * main) + t.AuxDot(rate) / (aux * aux)) / Gain(t);
    // The product rule applied to |mismatch| * Gain, with the sign standing for the derivative of
    // the absolute value. At a mismatch of zero the sign follows that of the zero.
    return std::copysign(1.0, t.mismatch) * (rate.mismatch * Gain(t) + t.mismatch * gain_rate);
  }
};

template <class Model>
class FundamentalMatrix {
 public:
  // Keeps references to both arguments, which must outlive the object. The three factors are
  // computed once and reused by Value and by the derivatives.
  FundamentalMatrix(const RecalibProblem& problem, const RecalibParameters& p)
      : problem_(problem),
        p_(p),
        main_(Model::CameraFactor(CorrectedCamera(problem.intrinsics.main, p, kMainScale))),
        rotation_(Recalib_RotationFromAngles(p[kAngleX], p[kAngleY], p[kAngleZ])),
        aux_(Model::CameraFactor(CorrectedCamera(problem.intrinsics.aux, p, kAuxScale))) {}

  Mat3 Value() const { return Model::Fundamental(problem_, main_, rotation_, aux_); }

  Mat3 Derivative(int by) const {
    // F is linear in each factor, so a derivative replaces one factor and leaves the others. Index
    // 5, kAuxCenterY, becomes number 2 of the auxiliary camera and so selects its image height.
    if (by < kAuxScale) return Model::Fundamental(problem_, main_, RotationDerivative(p_, by), aux_);
    if (by < kMainScale) {
      const Mat3 rate = Model::CameraRate(aux_, CameraDerivative(problem_.intrinsics.aux, by - kAuxScale));
      return Model::Fundamental(problem_, main_, rotation_, rate);
    }
    const Mat3 rate = Model::CameraRate(main_, CameraDerivative(problem_.intrinsics.main, by - kMainScale));
    return Model::Fundamental(problem_, rate, rotation_, aux_);
  }

 private:
  const RecalibProblem& problem_;
  const RecalibParameters& p_;
  Mat3 main_;
  Mat3 rotation_;
  Mat3 aux_;
};

bool IsSignificant(double component) { return std::abs(component) > kNegligibleBaseline; }

// Added to the Jacobian only: it shortens the steps without moving the minimum.
RecalibParameters PinTerms(const RecalibProblem& problem, const RecalibParameters& p) {
  RecalibParameters terms{};
  if (!problem.pin_rotation) return terms;
  // A baseline component along y pins the turn about x, and one along x pins the turn about y. The
  // term grows with the angle: 0.001 radians adds 2000 to that column in each row, while a zero
  // angle adds nothing.
  if (IsSignificant(problem.intrinsics.translation[1])) terms[kAngleX] = kPinWeight * p[kAngleX];
  if (IsSignificant(problem.intrinsics.translation[0])) terms[kAngleY] = kPinWeight * p[kAngleY];
  return terms;
}

template <class Model>
void Residuals(const RecalibProblem& problem, const RecalibParameters& p, VecF64& residuals) {
  const Mat3 f = FundamentalMatrix<Model>(problem, p).Value();
  // The caller's row count decides how many matches are read, so it must not exceed their number.
  for (int i = 0; i < residuals.rows(); ++i) residuals[i] = Model::Residual({f, problem.matches[i]});
}

template <class Model>
void Jacobian(const RecalibProblem& problem, const RecalibParameters& p, MatF64& jacobian) {
  const FundamentalMatrix<Model> fundamental(problem, p);
  const Mat3 f = fundamental.Value();
  std::array<Mat3, kRecalibParameterCount> derivatives;
  // The derivatives of F do not depend on the match, so they are computed once, outside the loop
  // over the rows.
  for (int k = 0; k < kRecalibParameterCount; ++k) derivatives[k] = fundamental.Derivative(k);
  const RecalibParameters pins = PinTerms(problem, p);
  for (int i = 0; i < jacobian.rows(); ++i) {
    const EpipolarTerms terms(f, problem.matches[i]);
    for (int k = 0; k < kRecalibParameterCount; ++k) {
      jacobian(i, k) = Model::ResidualRate(terms, {derivatives[k], problem.matches[i]}) + pins[k];
    }
  }
}

}  // namespace

RecalibParameters Recalib_NominalParameters(const RecalibIntrinsics& intrinsics) {
  const RecalibCamera& main = intrinsics.main;
  const RecalibCamera& aux = intrinsics.aux;
  RecalibParameters p{};
  p[kAuxScale] = p[kMainScale] = 1;
  // Divided by the size here and multiplied by it in CorrectedCamera, so the centre comes back to
  // its original place. The image sizes must not be zero.
  p[kAuxCenterX] = aux.cx / aux.size.width;
  p[kAuxCenterY] = aux.cy / aux.size.height;
  p[kMainCenterX] = main.cx / main.size.width;
  p[kMainCenterY] = main.cy / main.size.height;
  return p;
}

Mat3 Recalib_RotationFromAngles(double a, double b, double c) {
  return Mat3_Mul(Turn(kAngleZ, c, 1), Turn(kAngleY, b, 1), Turn(kAngleX, a, 1));
}

RecalibCorrection Recalib_Correction(const RecalibIntrinsics& intrinsics, const RecalibParameters& p) {
  const Mat3 main = CorrectedCamera(intrinsics.main, p, kMainScale);
  const Mat3 aux = CorrectedCamera(intrinsics.aux, p, kAuxScale);
  const Mat3 rotation = Recalib_RotationFromAngles(p[kAngleX], p[kAngleY], p[kAngleZ]);
  // Each homography undoes the original camera and applies the corrected one, with the auxiliary
  // rotation in between. Nominal parameters make both the identity, up to rounding.
  return {main, aux, rotation, Mat3_Mul(main, InverseCamera(intrinsics.main)),
          Mat3_Mul(aux, rotation, InverseCamera(intrinsics.aux))};
}

Mat3 Recalib_BaselineSkew(const RecalibProblem& problem) {
  const double tx = problem.intrinsics.translation[0];
  const double ty = problem.intrinsics.translation[1];
  // With a negligible x or y component the baseline is put exactly on the axis that `horizontal`
  // names. This also keeps the divisions below away from a zero divisor.
  if (!IsSignificant(tx) || !IsSignificant(ty))
    return CrossProductMatrix(problem.horizontal ? Vec3{1, 0, 0} : Vec3{0, -1, 0});
  // The larger component is divided by the smaller, so the ratio is at least 1 in magnitude. A
  // horizontal baseline of (-50, 2) gives -25 and the direction (-25, 1, 0), which is the
  // translation halved.
  const double ratio = std::abs(tx) > std::abs(ty) ? tx / ty : ty / tx;
  return CrossProductMatrix(problem.horizontal ? Vec3{ratio, 1, 0} : Vec3{1, ratio, 0});
}

void Recalib_ResidualRectified(const RecalibProblem& problem, const RecalibParameters& p, VecF64& residuals) {
  Residuals<RectifiedModel>(problem, p, residuals);
}

void Recalib_ResidualEpipolar(const RecalibProblem& problem, const RecalibParameters& p, VecF64& residuals) {
  Residuals<EpipolarModel>(problem, p, residuals);
}

void Recalib_JacobianRectified(const RecalibProblem& problem, const RecalibParameters& p, MatF64& jacobian) {
  Jacobian<RectifiedModel>(problem, p, jacobian);
}

void Recalib_JacobianEpipolar(const RecalibProblem& problem, const RecalibParameters& p, MatF64& jacobian) {
  Jacobian<EpipolarModel>(problem, p, jacobian);
}

}  // namespace zeltora
