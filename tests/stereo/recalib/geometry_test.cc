/*
 * Exercises the matrix, rotation, camera-record and gray-image routines with small inputs whose
 * results can be worked out by hand or reached by a second route. Factors are multiplied back,
 * rotation derivatives are compared with finite differences, and projection is compared with the
 * scene camera. Several camera-record tests start from SensorCalibration, which packs an image
 * size into the tangential terms, so their expected numbers depend on that packing. The conversion
 * tests fill destinations with known bytes first, so that untouched memory shows.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <span>
#include <vector>

#include "stereo/recalib/camera_record.h"
#include "stereo/recalib/gray_image.h"
#include "stereo/recalib/rotation.h"
#include "support/stereo_scene.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;

constexpr float kPi = std::numbers::pi_v<float>;

// Compares element by element with an absolute tolerance, and also requires equal lengths.
template <class Range>
auto Near(const Range& expected, float tolerance = 1e-5f) {
  return Pointwise(FloatNear(tolerance), expected);
}

TEST(Matrix, SolvesASystemThatNeedsPivoting) {
  double entries[9];
  // The matrix works on entries itself, not on a copy: the constructor has to zero the
  // uninitialised array, and later copies into entries change the system being solved.
  MatF64 a({}, 3, 3, entries);
  EXPECT_THAT(entries, Each(0));
  VecF64 b = Vec_Create({}, 3);
  EXPECT_FALSE(Mat_LuSolve({}, a, b));

  // The leading zero forces a row exchange, and the tiny second row must not count as singular.
  // The solution replaces b: with (1, -2, 3) the rows give -4 + 3 = -1, 1e-9 + 9e-9 = 1e-8 and 4 -
  // 2 = 2.
  std::ranges::copy(Mat3{0, 2, 1, 1e-9, 0, 3e-9, 4, 1, 0}, entries);
  std::ranges::copy(Vec3{-1, 1e-8, 2}, b.elements().begin());
  ASSERT_TRUE(Mat_LuSolve({}, a, b));
  EXPECT_THAT(b.elements(), Pointwise(testing::DoubleNear(1e-12), Vec3{1, -2, 3}));

  // The second row is twice the first, so there is no unique solution.
  std::ranges::copy(Mat3{1, 2, 3, 2, 4, 6, 0, 1, 1}, entries);
  EXPECT_FALSE(Mat_LuSolve({}, a, b));
}

TEST(Matrix, InversionGivesTheIdentityForWhatItRefuses) {
  const Mat3 m = {2, 1, 0, -1, 3, 1, 0.5, 0, 1};
  EXPECT_THAT(Mat3_Cast<float>(Mat3_Mul(m, Mat3_Invert(m))), Near(Mat3F_Identity()));
  // The determinant is -2: the double version answers with the identity, while the float version
  // inverts it. Both refuse the determinant of 2^-52 below.
  const Mat3 reflection = {0, 2, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(Mat3_Invert(reflection), Mat3_Identity());
  EXPECT_EQ(Mat3F_Invert(Mat3_Cast<float>(reflection)), (Mat3F{0, 1, 0, 0.5, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Mat3_Invert({0x1p-52, 0, 0, 0, 1, 0, 0, 0, 1}), Mat3_Identity());
  EXPECT_EQ(Mat3F_Invert({0x1p-52f, 0, 0, 0, 1, 0, 0, 0, 1}), Mat3F_Identity());

  testing::internal::CaptureStdout();
  MatCopy(&m, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MatCopy error!\n");
}

TEST(Svd, FactorsMultiplyBackToTheMatrix) {
  const std::vector<float> original = test::Random().Floats(5 * 3, -2, 2);
  // The factorisation overwrites its input with U, so the original is kept apart for the
  // comparison.
  std::vector<float> u = original;
  Vec3F w, work;
  Mat3F v;
  ASSERT_EQ(Mat_Svd(u.data(), 5, 3, w.data(), v.data(), work.data()), 1);
  EXPECT_TRUE(w[0] >= w[1] && w[1] >= w[2] && w[2] > 0);
  for (int i = 0; i < 5; ++i) {
    // Row i of U W V^T, written as a column, is V times row i of U scaled by the singular values.
    const Vec3F row = Mat3_MulVec(v, {u[3 * i] * w[0], u[3 * i + 1] * w[1], u[3 * i + 2] * w[2]});
    EXPECT_THAT(row, Near(Vec3F{original[3 * i], original[3 * i + 1], original[3 * i + 2]}));
  }

  // Ordered comparisons with NaN are false, so this checks that the routine still ends and reports
  // 1.
  std::ranges::fill(u, NAN);
  EXPECT_EQ(Mat_Svd(u.data(), 3, 3, w.data(), v.data(), work.data()), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Mat_Svd(u.data(), 2, 3, w.data(), v.data(), work.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "#rows must be > #cols \n");
}

TEST(Rotation, ConvertsBothWaysWithTheRightDerivatives) {
  EXPECT_THAT(Rotation_VectorToMatrix({0, 0, kPi / 2}), Near(Mat3F{0, -1, 0, 1, 0, 0, 0, 0, 1}));
  // A half turn has a symmetric matrix, so the axis cannot be read from the differences of
  // opposite entries.
  EXPECT_THAT(Rotation_MatrixToVector({1, 0, 0, 0, -1, 0, 0, 0, -1}), Near(Vec3F{kPi, 0, 0}));

  for (const Vec3F& rotation : {Vec3F{0, 0, 0}, {0.3f, -0.2f, 0.5f}, {-1.5f, 1, 0.7f}}) {
    MatF32 forward = MatF32_Create({}, 3, 9), backward = MatF32_Create({}, 3, 9);
    const Mat3F matrix = Rotation_VectorToMatrix(rotation, &forward);
    // The factor 1.1 checks that a uniform scale does not change the recovered vector.
    EXPECT_THAT(Rotation_MatrixToVector(Mat3_Scale(matrix, 1.1f), &backward), Near(rotation));
    for (int i = 0; i < 3; ++i) {
      Vec3F after = rotation, before = rotation;
      after[i] += 0.01f;
      before[i] -= 0.01f;
      for (int entry = 0; entry < 9; ++entry) {
        const float change = Rotation_VectorToMatrix(after)[entry] - Rotation_VectorToMatrix(before)[entry];
        // Row i of forward belongs to rotation component i, and each column to a matrix entry. The
        // central difference spans 0.02 radians.
        EXPECT_NEAR(forward(i, entry), change / 0.02f, 1e-3);
      }
    }
    // There and back again is the identity, and so is the product of the two derivatives.
    MatF32 transposed = MatF32_Create({}, 9, 3), product = MatF32_Create({}, 3, 3);
    Mat_Transpose(forward, transposed);
    Mat_Mul(backward, transposed, product);
    EXPECT_THAT(product.elements(), Near(Mat3F_Identity(), 1e-4f));
  }
}

TEST(Points, ProjectThroughThePoseAndTheLens) {
  test::SceneCamera truth(640, 480);
  truth.radial = {0.1, -0.05, 0.02};
  truth.tangential = {0.01, -0.02};
  const CameraTerms camera = {{512, 512, 320, 240}, 0, {0.1f, -0.05f, 0.02f}, {0.01f, -0.02f}};
  const Vec3F points[] = {{1, 2, 3}};
  // The quarter turn takes (1, 2, 3) to (-2, 1, 3) and the translation makes the depth 4, hence -2
  // / 4 and 1 / 4 below. Skew then adds 0.1 pixel to x for each row below 240.
  const Point2f seen = Points_Project(points, {{0, 0, kPi / 2}, {0, 0, 1}}, camera, /*skew=*/0.1f).at(0);
  const auto [x, y] = truth.Project(-2.0 / 4, 1.0 / 4);
  EXPECT_NEAR(seen.x, x + 0.1 * (y - 240), 1e-3);
  EXPECT_NEAR(seen.y, y, 1e-3);
}

// The tangential slots hold 100 times the image size plus the coefficient: 400012.5 is a width of
// 4000 with a term of 12.5, and 300000 is a height of 3000 with a term of 0.
RectifierCalibration SensorCalibration() {
  return {.main = {{3000, 3010, 2000, 1500}, 0, {}, {400012.5f, 300000}},
          .aux = {{1500, 1500, 1000, 750}, 0, {}, {200000, 150000}},
          .rotation = {0, 0, kPi / 2},
          .translation = {10, 0.3f, 0}};
}

TEST(CameraRecord, CropMovesAndScalesThePrincipalPoints) {
  const RectifierCrop crop = {3840, 2160, 2003, 1500, 0.5f, 2};
  const CameraRecord record = CamRec_ApplyCrop(SensorCalibration(), crop, 38, true);
  // Half of the removed size comes off the principal point before scaling: (2000 - 80) * 0.5 = 960
  // and (1500 - 420) * 0.5 = 540.
  EXPECT_THAT(CameraMatrix(record.main.intrinsics), ElementsAre(1500, 0, 960, 0, 1505, 540, 0, 0, 1));
  EXPECT_EQ(record.aux.intrinsics.cx, 2002);  // half of -3 is -1
  // With true the packed size is stripped and the bare coefficient stays; with false the cropped
  // size is packed again, 3840 * 100 + 12.5.
  EXPECT_THAT(record.main.tangential, ElementsAre(12.5, 0));
  EXPECT_THAT(CamRec_ApplyCrop(SensorCalibration(), crop, 38, false).main.tangential,
              ElementsAre(384012.5, 216000));

  RectifierCalibration sizeless = SensorCalibration();
  // A value of 49 is too small to hold a size, so the crop shifts nothing and aux is only scaled,
  // 1000 * 2, although aux still packs its own size.
  sizeless.main.tangential = {49, 0};
  EXPECT_EQ(CamRec_ApplyCrop(sizeless, crop, 38, true).aux.intrinsics.cx, 2000);

  const RectifierCrop whole = CamRec_WholeImageCrop(SensorCalibration(), 1000, 1000);
  // The scales are the width ratios 1000 / 4000 and 1000 / 2000.
  EXPECT_EQ(std::tuple(whole.main_height, whole.main_scale, whole.aux_scale), std::tuple(3000u, 0.25f, 0.5f));
}

TEST(CameraRecord, CropCleansTheBaselineAndCorrectsTheAngles) {
  // The small components are cleared together or not at all: 0.03 goes when its partner is 0.04
  // but stays when it is 1. The long axis may be x or y.
  for (const auto& [given, cleaned] : {std::pair{Vec3F{10, 0.03f, 0.04f}, Vec3F{10, 0, 0}},
                                       {{0.02f, 8, 0.01f}, {0, 8, 0}},
                                       {{10, 0.3f, 0}, {10, 0.3f, 0}},
                                       {{10, 0.03f, 1}, {10, 0.03f, 1}}}) {
    EXPECT_EQ(CamRec_ApplyCrop({.translation = given}, {}, 38, true).translation, cleaned);
  }
  const CameraRecord turned =
      CamRec_ApplyCrop(SensorCalibration(), {.angle_corrections = {0, 0, 30}}, 38, true);
  // The expected angle is the correction alone with its sign turned; the quarter turn of the
  // calibration does not show in it.
  EXPECT_THAT(turned.rotation, Near(Vec3F{0, 0, -kPi / 6}));
  const CameraRecord tilted =
      CamRec_ApplyCrop({.angles = {1, 2, 3}}, {.angle_corrections = {9, -22, 12}}, 38, true);
  EXPECT_THAT(tilted.angles, Near(Vec3F{10, -20, 15}, 1e-3f));
}

TEST(CameraRecord, RescalesAndSplits) {
  const CameraRecord scaled = CamRec_Rescale(SensorCalibration(), 38, {0.5f, 0.25f});
  // The main camera comes out as aux, with a factor for each axis: 3010 * 0.25 = 752.5. The packed
  // tangential slots are scaled the same way.
  EXPECT_THAT(CameraMatrix(scaled.aux.intrinsics), ElementsAre(1500, 0, 1000, 0, 752.5, 375, 0, 0, 1));
  EXPECT_THAT(scaled.aux.tangential, ElementsAre(200006.25, 75000));
  EXPECT_THAT(scaled.rotation, Each(0));
  // The rotation moves into the baseline: the inverse quarter turn takes (10, 0.3, 0) to (0.3,
  // -10, 0).
  EXPECT_THAT(scaled.translation, Near(Vec3F{0.3f, -10, 0}));

  float values[81];
  std::iota(std::begin(values), std::end(values), 0.0f);
  RectifierCalibration first, second;
  // Each value equals its index, so the expectations read as offsets. The first output receives
  // the later record, whose fx is at 39, and the second output the one at 1.
  CamRec_Split81(values, &second, &first);
  EXPECT_EQ(std::tuple(first.main.intrinsics.fx, second.main.intrinsics.fx, second.unit),
            std::tuple(1, 39, 70));
  EXPECT_THAT(second.rotation, ElementsAre(71, 72, 73));
  EXPECT_THAT(second.translation, ElementsAre(74, 75, 76));
}

TEST(GrayImage, ConvertsWhatItKnows) {
  EXPECT_EQ(GrayImage_Create(2, 1, 2, kNv21), nullptr);
  for (const auto& [format, first, second] :
       {std::tuple{kBgr24, 76, 255}, {kRgb24, 29, 255}, {kNv12, 0, 0}, {kI420, 9, 9}}) {
    // The first pixel is red as BGR and blue as RGB: 19595 * 255 >> 16 = 76 and 7472 * 255 >> 16 =
    // 29. NV12 yields its luma bytes, and I420 leaves the 9s.
    uint8_t pixels[] = {0, 0, 255, 255, 255, 255};
    const GrayImagePtr gray(GrayImage_Create(2, 1, 4, kGray));
    FillPlane(LumaPlane(*gray), 9);
    const PlanarImage source = {format, 2, 1, {pixels}, {6}};
    // None of the sources is gray, and the copy has to leave the destination as it was.
    GrayImage_Copy(&source, gray.get());
    EXPECT_THAT(test::Samples(LumaPlane(*gray)), Each(9));
    GrayImage_Convert(source, *gray);
    EXPECT_THAT(test::Samples(LumaPlane(*gray)), ElementsAre(first, second));
  }
}

// A narrower or shorter destination takes the top-left corner of the frame, and nothing beyond its plane.
TEST(GrayImage, ConvertsIntoASmallerImageWithinItsPlane) {
  constexpr int kWidth = 100, kHeight = 4, kSlack = 64;
  for (const PixelFormat format : {kNv21, kGray, kBgr24}) {
    const int channels = format == kBgr24 ? 3 : 1;
    // Doubling the size keeps the second plane pointer, which starts after the first plane, inside
    // the buffer.
    std::vector<uint8_t> frame(channels * kWidth * kHeight * 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 97);
    const PlanarImage source = {format,
                                kWidth,
                                kHeight,
                                {frame.data(), frame.data() + channels * kWidth * kHeight},
                                {channels * kWidth, kWidth}};
    for (const ImageSize size : {ImageSize{50, 4}, {50, 2}, {100, 3}}) {
      SCOPED_TRACE(testing::Message() << format << ", " << size.width << " x " << size.height);
      std::vector<uint8_t> pixels(size.width * size.height + kSlack, test::kPoison);
      const PlanarImage gray = DenseGrayImage(pixels.data(), size);
      GrayImage_Convert(source, gray);
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          const uint8_t* pixel = &frame[y * channels * kWidth + channels * x];
          // The weights apply in blue, green, red order and add up to 65536, so white stays 255.
          const int expected =
              channels == 1 ? pixel[0] : (7472 * pixel[0] + 38469 * pixel[1] + 19595 * pixel[2]) >> 16;
          ASSERT_EQ(pixels[y * size.width + x], expected) << x << ", " << y;
        }
      }
      EXPECT_THAT(std::span(pixels).last(kSlack), Each(test::kPoison));
    }
  }
}

}  // namespace
}  // namespace zeltora
