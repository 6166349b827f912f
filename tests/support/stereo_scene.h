// A textured scene as two cameras see it, with the truth about its geometry.
//
//   StereoScene scene(1920, 1080);
//   scene.planes = {{.depth = 4000}, {.depth = 700, .left = 0.3, .top = 0.2, .right = 0.7, .bottom = 0.8}};
//   scene.translation = {0, -20, 0};
//   const TestImage main = scene.RenderMain(kNv21), aux = scene.RenderAux(kNv21);
//
// Lengths are millimetres; x runs right, y down, z away. X_aux = R X_main + t. A plane at depth z has the
// disparity -fx t.x / z, main minus auxiliary.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/plane.h"
#include "support/test_image.h"

namespace zeltora::test {

struct SceneCamera {
  // An ideal camera, whose focal length is 0.8 of its width.
  SceneCamera(int frame_width, int frame_height);

  // Where the ray (x, y, 1) lands in the frame, and the ray that lands on a pixel.
  std::array<double, 2> Project(double x, double y) const;
  std::array<double, 2> Ray(double column, double row) const;

  int width;
  int height;
  double fx, fy, cx, cy;
  std::array<double, 3> radial{};  // of r^2, r^4, r^6
  std::array<double, 2> tangential{};
};

// A motif tiled on a lattice and printed over a plane's grain. Each tile's motif sits a little off its place
// and shows contrasts of its own, as a real print does: a bright blob with a dark spot in it.
struct LatticePrint {
  std::array<double, 2> first;  // the lattice's vectors, in texels
  std::array<double, 2> second;
  std::array<double, 2> blob;  // width and height, in texels
};

// A rectangle that faces the main camera. Its texture is equally fine in the frame at any depth.
struct ScenePlane {
  double depth = 2000;
  // In fractions of the main frame, were its lens ideal.
  double left = -10;
  double top = -10;
  double right = 10;
  double bottom = 10;
  uint8_t u = 128;  // its colour
  uint8_t v = 128;
  int period = 0;       // in texels, of a pattern that repeats across and down; 0 for none
  int period_down = 0;  // in texels, of the pattern down, where it differs from `period`
  bool grain = false;   // the finest detail of the texture alone, faint, in place of the texture
  // Faint ribs on plain grey in place of the texture: a sine of this period, in texels, and amplitude across
  // the plane, or down it.
  struct Ribs {
    double period = 0;
    double amplitude = 0;
    bool down = false;
  } ribs;
  std::optional<LatticePrint> print;  // in place of the pattern
};

struct StereoScene {
  // Two ideal cameras, the auxiliary one 20 mm to the right, before a wall.
  StereoScene(int width, int height);

  // As NV12, NV21, YV12 or GRAY.
  TestImage RenderMain(PixelFormat format, int padding = 0) const;
  TestImage RenderAux(PixelFormat format, int padding = 0) const;

  // The depth of what a pixel of the main frame shows.
  double DepthAt(double column, double row) const;

  // The cameras in the layouts of RectifierCalibration and of CalibrationRecord. For a calibration that is
  // wrong, ask an altered copy of the scene.
  std::array<float, 38> RectifierValues() const;
  std::array<float, 30> RecordValues() const;

  SceneCamera main;
  SceneCamera aux;
  std::array<double, 3> rotation{};  // R as axis times angle, in radians
  std::array<double, 3> translation = {-20, 0, 0};
  std::array<double, 3> position{};  // of the main camera: move it between frames
  std::vector<ScenePlane> planes = {ScenePlane{}};
  double texel;  // in main frame pixels; the finest detail is two texels wide
};

// Two ideal cameras side by side before a curtain whose print repeats every 22 pixels of the stereo engine's
// working image, two windows of its corner tracker. The curtain hangs in four folds, at working disparities
// of 3 to 7.5; a card at 10 and a post at 14 stand before it.
StereoScene RepeatingPatternScene(int width, int height);

// Two ideal cameras before a sheet printed with a lattice of blobs, about 25 x 20 pixels of the stereo
// engine's working image, tiled with the vectors (30, -10) and (-27, -21) there, at a working disparity of
// `sheet_disparity`. The sheet leaves a margin of the frame free, where planes of coarse noise stand behind
// it, at a working disparity of 15 on the left and of 20 on the right. `translation` places the auxiliary
// camera, as StereoScene::translation does; across a vertical baseline the print is turned by a quarter, so
// that it lies across the baseline as it lies across a horizontal one.
StereoScene LatticePrintScene(int width, int height, std::array<double, 3> translation,
                              double sheet_disparity);

// A card that runs out of the frame at the edge where the auxiliary camera sees nothing of it, before a
// textured wall. By default two patterned shelves border it across the baseline, the wall is at a disparity
// of nearly 0 and the card spans a fifth of the frame's height across the baseline; without the shelves it
// may run out of the frame across the baseline too. Disparities are in pixels of the stereo engine's working
// image; lengths along and across the baseline in fractions of the frame.
struct BorderBandScene {
  static constexpr double kShelfDisparity = 6;

  // `translation` places the auxiliary camera, as StereoScene::translation does.
  StereoScene Make(int width, int height, std::array<double, 3> translation) const;

  double card_disparity = 30;
  double wall_disparity = 3;
  bool shelves = true;
  // Across the baseline, from the top or the left: a side of 0.2 of the frame's height around the middle
  // when negative.
  double card_from = -1;
  double card_to = -1;
  // Faint ribs along the baseline, of a period in working pixels, on the plain grey part of the card next to
  // the band; beyond it, from `print_from` along the baseline to its end, the card carries a print that the
  // corner tracker can follow.
  double rib_period = 0;
  double rib_amplitude = 0;
  double print_from = 0.22;
  double card_reach = 0.45;  // along the baseline, from the edge
};

// Three flat layers before two ideal cameras: a wall with a box before it, and a far print seen beside the
// wall in one corner, by default at the end of the frame along the baseline away from the edge that the
// auxiliary camera misses. The print repeats along the baseline and across it, on faint grain, and is too
// small a part of the frame for the corner tracker to put it in the range; or it is a plain surface of faint
// grain alone, on which the tracker finds few corners. Disparities are in pixels of the frame; lengths in
// fractions of its sides, along the baseline from the edge that the auxiliary camera misses.
struct FarPrintScene {
  StereoScene Make(int width, int height, std::array<double, 3> translation) const;

  double print_disparity = 42;
  double wall_disparity = 62;
  double box_disparity = 120;
  double print_from = 0.75;  // along
  double print_until = 10;
  double print_to = 187.0 / 852;  // across, from the frame's start
  double repeat_along = 36;       // frame pixels
  double repeat_across = 48;
  bool plain = false;
};

// Spearman's correlation between a depth map of the main frame, of any size, and the depth that it shows.
double RankCorrelationWithDepth(const StereoScene& scene, Plane<const uint8_t> depth);

}  // namespace zeltora::test
