// Ideal cameras before a curtain whose print repeats every two tracker windows. Tracking puts some corners of
// the print on another repeat; the re-calibration must not take them for a fault of the calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "stereo/engine.h"
#include "stereo/rectify/rectifier_state.h"
#include "support/stereo_engine.h"

namespace zeltora {
namespace {

using test::StereoScene;
using Rows = std::array<std::array<double, 3>, 3>;

double Dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// What a correction does to the rays of a camera with focal length f and principal point (cx, cy): G =
// K^-1 H K = S R, where R turns the camera and S = [s 0 a; 0 s b; 0 0 1] scales its focal length and moves
// its principal point. The third row of G is that of R, and the other two rows of R are those of G with
// their part along the third taken away, each divided by the scale.
struct CameraChange {
  CameraChange(const Mat3& h, double f, double cx, double cy) {
    const double k[3][3] = {{f, 0, cx}, {0, f, cy}, {0, 0, 1}};
    const double inverse[3][3] = {{1 / f, 0, -cx / f}, {0, 1 / f, -cy / f}, {0, 0, 1}};
    Rows g{};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) g[r][c] += inverse[r][i] * h[3 * i + j] * k[j][c];
        }
      }
    }
    const double norm = std::copysign(std::sqrt(Dot(g[2], g[2])), g[2][2]);
    Rows rotation{};
    for (int c = 0; c < 3; ++c) rotation[2][c] = g[2][c] / norm;
    for (int r = 0; r < 2; ++r) {
      const double along = Dot(g[r], rotation[2]) / norm;
      for (int c = 0; c < 3; ++c) rotation[r][c] = g[r][c] / norm - along * rotation[2][c];
      const double scale = std::sqrt(Dot(rotation[r], rotation[r]));
      for (double& value : rotation[r]) value /= scale;
      focal_change = std::max(focal_change, std::abs(scale - 1));
    }
    const double cosine = (rotation[0][0] + rotation[1][1] + rotation[2][2] - 1) / 2;
    degrees = std::acos(std::clamp(cosine, -1.0, 1.0)) * 180 / std::numbers::pi;
  }

  double degrees = 0;       // of the turn
  double focal_change = 0;  // as a share of the focal length
};

double Row(const Mat3& h, double x, double y) {
  return (h[3] * x + h[4] * y + h[5]) / (h[6] * x + h[7] * y + h[8]);
}

// How far apart the rectified planes put the two sides of true matches on a grid over the main frame.
double WorstRowDifference(const StereoScene& scene, const HomographyPair& correction, ImageSize working) {
  const double scale_x = static_cast<double>(working.width) / scene.main.width;
  const double scale_y = static_cast<double>(working.height) / scene.main.height;
  const double baseline = std::abs(scene.translation[0]);
  double worst = 0;
  for (int y = 4; y < working.height; y += 8) {
    for (int x = 4; x < working.width; x += 8) {
      const double depth = scene.DepthAt(x / scale_x, y / scale_y);
      const double disparity = scene.main.fx * baseline / depth * scale_x;
      worst = std::max(worst, std::abs(Row(correction.main, x, y) - Row(correction.aux, x - disparity, y)));
    }
  }
  return worst;
}

TEST(StereoRoads, ARepeatingPatternLeavesAnIdealPairAsItWas) {
  for (const auto& [width, height] : {std::pair{640, 480}, {960, 540}, {1280, 720}, {1920, 1080}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const StereoScene scene = test::RepeatingPatternScene(width, height);
    const test::StereoEnginePtr engine = test::MakeStereoEngine(scene);
    const test::TestImage main = scene.RenderMain(kNv21), aux = scene.RenderAux(kNv21);
    for (int call = 0; call < 3; ++call) {
      ASSERT_EQ(Stereo_Process(engine.get(), main.get(), aux.get(), 0, true), kOk);
    }

    const Rectifier& rectifier = *engine->rectifier;
    const double scale = static_cast<double>(rectifier.size.width) / width;
    const CameraChange change(rectifier.adCorr.aux, scene.main.fx * scale, scene.main.cx * scale,
                              scene.main.cy * scale);
    EXPECT_LT(change.degrees, 0.1);
    EXPECT_LT(change.focal_change, 0.005);
    EXPECT_LT(WorstRowDifference(scene, rectifier.adCorr, rectifier.size), 1);
    EXPECT_GE(test::RankCorrelationWithDepth(scene, Image_Plane(*Stereo_GetDepthMap(engine.get()), 0)), 0.9);
  }
}

}  // namespace
}  // namespace zeltora
