// Prints that repeat, before ideal cameras or a rig that has drifted. Tracking puts some corners of a print
// on another repeat; the re-calibration must not take them for a fault of the calibration, nor take a real
// fault for a repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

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

bool HasHorizontalBaseline(const StereoScene& scene) {
  return std::abs(scene.translation[0]) > std::abs(scene.translation[1]);
}

// Where a homography takes a point, across the baseline: its row, or its column across a vertical one.
double Across(const Mat3& h, double x, double y, bool horizontal) {
  const int first = horizontal ? 3 : 0;
  return (h[first] * x + h[first + 1] * y + h[first + 2]) / (h[6] * x + h[7] * y + h[8]);
}

// How far apart across the baseline the rectified planes put the two sides of true matches on a grid over
// the main frame.
double WorstOffsetAcross(const StereoScene& scene, const HomographyPair& correction, ImageSize working) {
  const double scale_x = static_cast<double>(working.width) / scene.main.width;
  const double scale_y = static_cast<double>(working.height) / scene.main.height;
  const bool horizontal = HasHorizontalBaseline(scene);
  double worst = 0;
  for (int y = 4; y < working.height; y += 8) {
    for (int x = 4; x < working.width; x += 8) {
      const double depth = scene.DepthAt(x / scale_x, y / scale_y);
      const double along_x = -scene.main.fx * scene.translation[0] / depth * scale_x;
      const double along_y = -scene.main.fy * scene.translation[1] / depth * scale_y;
      worst = std::max(worst, std::abs(Across(correction.main, x, y, horizontal) -
                                       Across(correction.aux, x - along_x, y - along_y, horizontal)));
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
    EXPECT_LT(WorstOffsetAcross(scene, rectifier.adCorr, rectifier.size), 1);
    EXPECT_GE(test::RankCorrelationWithDepth(scene, Image_Plane(*Stereo_GetDepthMap(engine.get()), 0)), 0.9);
  }
}

// Where the auxiliary camera sees the point that a pixel of the main camera's working image shows, in its own
// working image.
Point2f TrueMatch(const StereoScene& scene, Point2f main, double scale) {
  const auto [x, y] = scene.main.Ray(main.x / scale, main.y / scale);
  const double depth = scene.DepthAt(main.x / scale, main.y / scale);
  const std::array<double, 3> point = {x * depth, y * depth, depth};
  const double angle = std::hypot(scene.rotation[0], scene.rotation[1], scene.rotation[2]);
  std::array<double, 3> seen = point;
  if (angle > 0) {
    std::array<double, 3> axis;
    for (int i = 0; i < 3; ++i) axis[i] = scene.rotation[i] / angle;
    const double along = Dot(axis, point) * (1 - std::cos(angle));
    for (int i = 0; i < 3; ++i) {
      const double across = axis[(i + 1) % 3] * point[(i + 2) % 3] - axis[(i + 2) % 3] * point[(i + 1) % 3];
      seen[i] = point[i] * std::cos(angle) + across * std::sin(angle) + axis[i] * along;
    }
  }
  for (int i = 0; i < 3; ++i) seen[i] += scene.translation[i];
  const auto [column, row] = scene.aux.Project(seen[0] / seen[2], seen[1] / seen[2]);
  return {static_cast<float>(column * scale), static_cast<float>(row * scale)};
}

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::ranges::nth_element(values, values.begin() + values.size() / 2);
  return values[values.size() / 2];
}

// Of the pairs that the rectifier keeps: how far across the baseline their auxiliary points lie from the true
// matches, and the disparities that the scene shows at them.
struct KeptPairs {
  KeptPairs(const StereoScene& scene, const Rectifier& rectifier) {
    const double scale = static_cast<double>(rectifier.size.width) / scene.main.width;
    const bool horizontal = HasHorizontalBaseline(scene);
    const PointPairs& kept = rectifier.tracking.kept;
    for (int i = 0; i < kept.count(); ++i) {
      const Point2f miss = kept.aux[i] - TrueMatch(scene, kept.main[i], scale);
      misses.push_back(std::abs(horizontal ? miss.y : miss.x));
      const Point2f offset = kept.main[i] - TrueMatch(scene, kept.main[i], scale);
      disparities.push_back(horizontal ? offset.x : offset.y);
    }
    std::ranges::sort(disparities);
  }

  std::vector<double> misses;
  std::vector<double> disparities;  // ascending
};

// Ideal cameras, or a rig turned so far that the auxiliary view moves by `drift` working pixels across the
// baseline, before a print that repeats on a slant. At a disparity of 40 the tracker, starting from no
// displacement, settles one repeat away; at 25 it finds the true match.
TEST(Recalibration, ALatticePrintLeavesThePairsOnTheirTrueMatches) {
  constexpr int kWidth = 834;
  constexpr int kHeight = 740;
  constexpr int kWorkingWidth = 417;
  struct Case {
    double sheet_disparity;
    double drift;
  };
  constexpr Case kCases[] = {{40, 0}, {25, 0}, {25, 1.5}};
  // The main view does not change with the auxiliary camera's place, but for the print's turn.
  std::map<std::pair<bool, double>, test::TestImage> main_views;
  for (const std::array<double, 3> translation :
       {std::array{-20.0, 0.0, 0.0}, {20.0, 0.0, 0.0}, {0.0, -20.0, 0.0}, {0.0, 20.0, 0.0}}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "translation " << translation[0] << ", " << translation[1]
                                      << ", disparity " << c.sheet_disparity << ", drift " << c.drift);
      StereoScene scene = test::LatticePrintScene(kWidth, kHeight, translation, c.sheet_disparity);
      const test::StereoEnginePtr engine = test::MakeStereoEngine(scene);  // with the ideal calibration
      const bool horizontal = HasHorizontalBaseline(scene);
      scene.rotation[horizontal ? 0 : 1] = c.drift * kWidth / kWorkingWidth / scene.main.fx;
      const auto [main, fresh] = main_views.try_emplace({horizontal, c.sheet_disparity}, kGray, 0, 0);
      if (fresh) main->second = scene.RenderMain(kNv21);
      const test::TestImage aux = scene.RenderAux(kNv21);
      // The first call detects corners, the second follows the pairs that the first kept.
      for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(Stereo_Process(engine.get(), main->second.get(), aux.get(), 0, true), kOk);
      }

      const Rectifier& rectifier = *engine->rectifier;
      const KeptPairs kept(scene, rectifier);
      EXPECT_GE(kept.misses.size(), 30u);
      if (kept.misses.empty()) continue;
      EXPECT_LT(Median(kept.misses), 0.5);
      const std::vector<double>& truth = kept.disparities;
      EXPECT_LE(rectifier.i32RangeMin, truth[truth.size() / 10]);
      EXPECT_GE(rectifier.i32RangeMax, truth[truth.size() * 9 / 10]);
      if (c.drift == 0) {
        EXPECT_LT(WorstOffsetAcross(scene, rectifier.adCorr, rectifier.size), 1);
      }
    }
  }
}

}  // namespace
}  // namespace zeltora
