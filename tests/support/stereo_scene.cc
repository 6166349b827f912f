/*
 * Builds scenes of flat planes that face the main camera, renders them as either camera sees them
 * and gives the true depth at a pixel. A View turns the planes into layers in texture coordinates,
 * nearest first; each pixel's ray is then traced to a layer and shaded from textures computed by
 * formula. Both views and DepthAt share this path, so pictures and depths agree. The scene makers
 * choose the translation and texel size first, because plane depths and pattern periods are
 * derived from them. RectifierValues and RecordValues export the same cameras as two layouts of
 * calibration numbers.
 */
#include "support/stereo_scene.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>
#include <utility>

#include "support/rank_correlation.h"

namespace zeltora::test {
namespace {

using Vector = std::array<double, 3>;

// A power of two, so that Wrap can mask, and cells of up to 64 texels divide it.
constexpr int kTile = 512;  // the noise repeats after so many texels

// Smooth noise of the octaves whose cells fit the tile, up to `largest_cell` texels, repeating after `across`
// texels and `down`.
std::vector<uint8_t> MakeTexture(int across, int down, int largest_cell) {
  std::vector<float> texture(across * down, 128);
  // The fixed seed makes a texture of given measures the same in every run.
  Random random(7);
  // Cells double until one no longer divides both sides: 24 by 24 texels get cells of 2, 4 and 8,
  // and 32 by 32 also get 16. An odd side gets no octave at all and leaves the texture a flat 128.
  for (int cell = 2;
       cell <= largest_cell && cell < std::min(across, down) && across % cell == 0 && down % cell == 0;
       cell *= 2) {
    const int cells = across / cell;
    const int rows = down / cell;
    const float amplitude = cell == 2 ? 20 : 40;
    const std::vector<float> knots = random.Floats(cells * rows, -amplitude, amplitude);
    for (int y = 0; y < down; ++y) {
      const float* above = &knots[y / cell * cells];
      // The last row of knots blends into the first, and the last column likewise below, so the
      // texture repeats without a seam.
      const float* below = &knots[(y / cell + 1) % rows * cells];
      const float fall = static_cast<float>(y % cell) / cell;
      for (int knot = 0; knot < cells; ++knot) {
        const int next = (knot + 1) % cells;
        const float from = above[knot] + fall * (below[knot] - above[knot]);
        const float step = (above[next] + fall * (below[next] - above[next]) - from) / cell;
        for (int x = 0; x < cell; ++x) texture[y * across + knot * cell + x] += from + x * step;
      }
    }
  }
  std::vector<uint8_t> bytes;
  for (float value : texture) bytes.push_back(static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f)));
  return bytes;
}

// `across` by `down` texels, which repeat.
class Texture {
 public:
  Texture(int across, int down, int largest_cell)
      : texels_(MakeTexture(across, down, largest_cell)), across_(across), down_(down) {}

  // Bilinear, in fixed point: the emulator is slow at floats.
  uint8_t Sample(double x, double y) const {
    // Positions are in 256ths of a texel: the low 8 bits are the weight of the next texel, the
    // rest is the texel's index.
    const auto fine_x = static_cast<int64_t>(x * 256), fine_y = static_cast<int64_t>(y * 256);
    const auto along_row = [&](int64_t row) {
      const uint8_t* texels = &texels_[Wrap(row, down_) * across_];
      const int64_t column = fine_x >> 8, right = fine_x & 255;
      return texels[Wrap(column, across_)] * (256 - right) + texels[Wrap(column + 1, across_)] * right;
    };
    const int64_t fall = fine_y & 255;
    // The weights of the two passes multiply to 65536, hence the shift by 16, and 32768 rounds to
    // nearest. A quarter of the way from 10 to 20 is 12.5, which gives 13.
    return (along_row(fine_y >> 8) * (256 - fall) + along_row((fine_y >> 8) + 1) * fall + 32768) >> 16;
  }

 private:
  static size_t Wrap(int64_t texel, int64_t tile) {
    // The mask also brings negative texels into the tile: -1 & 31 is 31. The remainder below keeps
    // the sign, so it needs the tile added.
    if ((tile & (tile - 1)) == 0) return static_cast<size_t>(texel & (tile - 1));
    const int64_t within = texel % tile;
    return static_cast<size_t>(within < 0 ? within + tile : within);
  }

  std::vector<uint8_t> texels_;
  int64_t across_;
  int64_t down_;
};

// Built by the first call and kept until the process exits, so layers can hold pointers to it.
const Texture& Noise() {
  static const Texture noise(kTile, kTile, 64);
  return noise;
}

// The finest octave of the noise alone.
const Texture& Grain() {
  static const Texture grain(kTile, kTile, 2);
  return grain;
}

// A texture is made only for a size that is new, with the lock held. Nodes of a std::map do not
// move, so the reference stays good after the lock is released and while other sizes are added.
const Texture& Pattern(int across, int down) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, Texture> patterns;
  const std::lock_guard lock(mutex);
  return patterns.try_emplace({across, down}, across, down, 64).first->second;
}

// Three numbers from -1 to 1 that belong to the tile (i, j).
std::array<double, 3> TileDraws(int64_t i, int64_t j) {
  // The numbers depend on i and j alone, so pixels of both views that fall on one tile agree on
  // its blob without a table being stored.
  uint64_t state =
      static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Fu;
  std::array<double, 3> draws;
  for (double& draw : draws) {
    state += 0x9E3779B97F4A7C15u;
    uint64_t mixed = (state ^ (state >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    // The shift leaves 53 bits, as many as a double holds exactly. Scaled they run from 0 to just
    // under 2, and from -1 to just under 1 after the subtraction.
    draw = static_cast<double>((mixed ^ (mixed >> 31)) >> 11) * 0x1p-52 - 1;
  }
  return draws;
}

// 1 at the centre, falling smoothly to 0 at the ellipse with the half axes (a, b).
double Bump(double x, double y, double a, double b) {
  // Squaring 1 - r2 makes the slope zero at the rim, so blobs have no visible edge. Halfway along
  // an axis r2 is 0.25 and the result 0.5625.
  const double r2 = (x / a) * (x / a) + (y / b) * (y / b);
  return r2 < 1 ? (1 - r2) * (1 - r2) : 0;
}

// Blobs lie so far apart that only the tile whose place lies nearest can cover a texel, and that is one of
// the four corners of the lattice cell that holds it.
double PrintAt(const LatticePrint& print, double x, double y) {
  constexpr double kSpotShare = 0.3;      // of the blob's size
  constexpr double kOffPlace = 1.5;       // texels
  constexpr double kSpotOffCentre = 0.2;  // of the blob's size
  const auto [fx, fy] = print.first;
  const auto [sx, sy] = print.second;
  // Solves (x, y) = a * first + b * second by Cramer's rule. The two lattice vectors must not be
  // parallel, or the determinant is zero.
  const double determinant = fx * sy - fy * sx;
  const double a = (x * sy - y * sx) / determinant, b = (fx * y - fy * x) / determinant;
  int64_t i = 0, j = 0;
  double nearest = INFINITY;
  // The two bits of `corner` pick the lower or upper neighbour in each lattice direction.
  for (int corner = 0; corner < 4; ++corner) {
    const auto ci = static_cast<int64_t>(std::floor(a)) + (corner & 1);
    const auto cj = static_cast<int64_t>(std::floor(b)) + (corner >> 1);
    const double dx = x - (ci * fx + cj * sx), dy = y - (ci * fy + cj * sy);
    if (dx * dx + dy * dy < nearest) nearest = dx * dx + dy * dy, i = ci, j = cj;
  }
  const auto [shift, contrast, spot] = TileDraws(i, j);
  // Two draws serve twice: `shift` moves the blob along x and its spot along y, and `spot` moves
  // the blob along y and its spot along x.
  const double dx = x - (i * fx + j * sx + kOffPlace * shift), dy = y - (i * fy + j * sy - kOffPlace * spot);
  const double half_width = print.blob[0] / 2, half_height = print.blob[1] / 2;
  // From 40 to 100. The spot takes away 1.2 times as much as the blob adds, so the print stays
  // between 128 - 120 = 8 and 128 + 100 = 228 before the grain is added.
  const double amplitude = 70 + 30 * contrast;
  return 128 + amplitude * Bump(dx, dy, half_width, half_height) -
         1.2 * amplitude *
             Bump(dx - kSpotOffCentre * print.blob[0] * spot, dy - kSpotOffCentre * print.blob[1] * shift,
                  kSpotShare * half_width, kSpotShare * half_height);
}

// Undoes the rotation `r`.
Vector TurnBack(const Vector& r, const Vector& p) {
  // The direction of `r` is the axis and its length the angle in radians. This is Rodrigues'
  // formula with the sine term negated, which reverses the turn. No rotation returns early because
  // the formula divides by the angle.
  const double angle = std::hypot(r[0], r[1], r[2]);
  if (angle == 0) return p;
  const double along = (r[0] * p[0] + r[1] * p[1] + r[2] * p[2]) * (1 - std::cos(angle)) / (angle * angle);
  Vector turned;
  for (int i = 0; i < 3; ++i) {
    const double across = r[(i + 1) % 3] * p[(i + 2) % 3] - r[(i + 2) % 3] * p[(i + 1) % 3];
    turned[i] = p[i] * std::cos(angle) - across * std::sin(angle) / angle + r[i] * along;
  }
  return turned;
}

// One camera, placed in the scene.
class View {
 public:
  struct Hit {
    const ScenePlane* plane;
    const Texture* pattern;  // null for none
    double x, y;             // in texels
  };

  View(const StereoScene& scene, const SceneCamera& camera, const Vector& rotation, const Vector& translation)
      : camera_(camera), rotation_(rotation) {
    // A point p of the main camera's axes is R * p + translation in this camera's, so this
    // camera's centre lies at minus `offset`. That is why `offset` is subtracted from the position
    // below and added in `reach`.
    const Vector offset = TurnBack(rotation, translation);
    const SceneCamera& main = scene.main;
    for (const ScenePlane& plane : scene.planes) {
      // The ideal main frame pixel of a point on the plane is origin + gain * the ray's slope.
      const double reach = (plane.depth - scene.position[2] + offset[2]) / plane.depth;
      // Texels belong to the plane and not to the camera, so moving the camera shifts the picture
      // by its disparity. With fx 512, cx 320 and a texel of 1, a camera 0.1 to the right sees a
      // plane at depth 2 with its centre at 320 + 512 * 0.1 / 2 = 345.6.
      const double x = (main.cx + main.fx * (scene.position[0] - offset[0]) / plane.depth) / scene.texel;
      const double y = (main.cy + main.fy * (scene.position[1] - offset[1]) / plane.depth) / scene.texel;
      // A plane's borders are fractions of the main frame. Bounds such as -10 and 10 carry it far
      // beyond what a camera sees.
      const double width = main.width / scene.texel, height = main.height / scene.texel;
      layers_.push_back(
          {&plane,
           plane.period > 0 ? &Pattern(plane.period, plane.period_down > 0 ? plane.period_down : plane.period)
                            : nullptr,
           x, y, main.fx * reach / scene.texel, main.fy * reach / scene.texel, plane.left * width,
           plane.top * height, plane.right * width, plane.bottom * height});
    }
    // Nearest first, so that Trace can stop at its first hit. The sort must be stable: of planes
    // at equal depth the one listed first wins, and BorderBandScene relies on that to lay a print
    // over a card.
    std::ranges::stable_sort(layers_, {}, [](const Layer& layer) { return layer.plane->depth; });
  }

  // x / z and y / z of a pixel's ray, in the main camera's axes.
  std::array<double, 2> Slope(double column, double row) const {
    const auto [x, y] = camera_.Ray(column, row);
    // Rays of either camera end up in the main camera's axes, so Trace needs no rotation.
    const Vector ray = TurnBack(rotation_, {x, y, 1});
    return {ray[0] / ray[2], ray[1] / ray[2]};
  }

  // The farthest plane catches a ray that misses all.
  Hit Trace(std::array<double, 2> slope) const {
    Hit hit{};
    for (const Layer& layer : layers_) {
      hit = {layer.plane, layer.pattern, layer.x + layer.gain_x * slope[0],
             layer.y + layer.gain_y * slope[1]};
      // The far borders are excluded, so planes that share a border neither overlap nor leave a
      // gap. When no layer breaks the loop, `hit` keeps the last and farthest one. A scene needs
      // at least one plane, or the hit has none.
      if (hit.x >= layer.left && hit.x < layer.right && hit.y >= layer.top && hit.y < layer.bottom) break;
    }
    return hit;
  }

  TestImage Render(PixelFormat format, int padding) const {
    constexpr int kSpan = 16;  // over so few pixels the slope is as good as linear
    TestImage image(format, camera_.width, camera_.height, padding);
    const Plane<uint8_t> luma = image.plane(0);
    for (int y = 0; y < camera_.height; ++y) {
      std::array<double, 2> end = Slope(0, y);
      for (int first = 0; first < camera_.width; first += kSpan) {
        // The end of one span is the start of the next, so a row 640 pixels wide solves the lens
        // distortion for 41 rays instead of 640.
        std::array<double, 2> slope = std::exchange(end, Slope(first + kSpan, y));
        const double step_x = (end[0] - slope[0]) / kSpan, step_y = (end[1] - slope[1]) / kSpan;
        for (int x = first; x < std::min(first + kSpan, camera_.width); ++x) {
          const Hit hit = Trace(slope);
          luma.at(x, y) = Shade(hit);
          // True where both x and y are odd, so the bottom right pixel of each 2 by 2 block
          // decides its chroma.
          if (x & y & 1) PutChroma(image, x / 2, y / 2, *hit.plane);
          slope = {slope[0] + step_x, slope[1] + step_y};
        }
      }
    }
    return image;
  }

 private:
  struct Layer {
    const ScenePlane* plane;
    const Texture* pattern;
    double x, y, gain_x, gain_y;
    double left, top, right, bottom;
  };

  // Each plane shows its own part of the noise, or its pattern printed on its own part of the grain.
  static uint8_t Shade(const Hit& hit) {
    const ScenePlane::Ribs& ribs = hit.plane->ribs;
    // Ribs come before every other look of a plane, and have no grain. Nothing clamps here, so the
    // amplitude must stay within 127.
    if (ribs.period > 0) {
      const double phase = 2 * std::numbers::pi * (ribs.down ? hit.y : hit.x) / ribs.period;
      return static_cast<uint8_t>(std::lround(128 + ribs.amplitude * std::sin(phase)));
    }
    // The depth, taken as a number of texels, is what shifts the noise. Pieces of one wall at
    // equal depth therefore continue each other without a seam.
    const double x = hit.x + hit.plane->depth;
    if (hit.plane->grain) return Grain().Sample(x, hit.y);
    if (hit.plane->print) {
      const double printed = PrintAt(*hit.plane->print, hit.x, hit.y) + Grain().Sample(x, hit.y) - 128;
      return static_cast<uint8_t>(std::clamp(printed, 0.0, 255.0));
    }
    if (!hit.pattern) return Noise().Sample(x, hit.y);
    // The sum is an int until the clamp, so 250 + 140 - 128 = 262 becomes 255 and does not wrap.
    // The 128 takes off the grain's mean.
    return static_cast<uint8_t>(
        std::clamp(hit.pattern->Sample(hit.x, hit.y) + Grain().Sample(x, hit.y) - 128, 0, 255));
  }

  static void PutChroma(const TestImage& image, int x, int y, const ScenePlane& plane) {
    if (image->format == kYv12) {
      image.plane(1).at(x, y) = plane.v;
      image.plane(2).at(x, y) = plane.u;
    } else if (IsSemiPlanar420(image->format)) {
      // The comparisons are 0 or 1: NV21 has U in the second byte of a pair, NV12 has V there.
      // Formats without chroma are left alone.
      image.plane(1).at(2 * x + (image->format == kNv21), y) = plane.u;
      image.plane(1).at(2 * x + (image->format == kNv12), y) = plane.v;
    }
  }

  // The camera and the layers' planes stay in the scene, so a View must not outlive it, nor may
  // the scene's planes change meanwhile.
  const SceneCamera& camera_;
  Vector rotation_;
  std::vector<Layer> layers_;
};

template <size_t kCount>
void Put(std::array<float, kCount>& values, int first, std::initializer_list<double> run) {
  for (double value : run) values[first++] = static_cast<float>(value);
}

// Both layouts add the image size to the tangential terms, which keeps them only roughly.
double WidthTerm(const SceneCamera& camera) { return 100.0 * camera.width + camera.tangential[0]; }
// At a height of 480 the sum is near 48000, where floats lie 1/256 apart, so a term of 0.001 is
// lost when Put narrows it.
double HeightTerm(const SceneCamera& camera) { return 100.0 * camera.height + camera.tangential[1]; }

// By which the stereo engine's video mode shrinks frames of this size.
int WorkingFactor(int width, int height) {
  constexpr int kLongestWorkingSide = 500;
  // Rounds up, so that the longer side comes to at most 500: 960 gives 2 and 1001 gives 3.
  return std::max({1, (width + kLongestWorkingSide - 1) / kLongestWorkingSide,
                   (height + kLongestWorkingSide - 1) / kLongestWorkingSide});
}

}  // namespace

// Members are initialised in the order of their declaration, so width and height must be declared
// before the fields computed from them, and fx before fy. The frame spans about 64 degrees across.
SceneCamera::SceneCamera(int frame_width, int frame_height)
    : width(frame_width), height(frame_height), fx(0.8 * width), fy(fx), cx(width / 2.0), cy(height / 2.0) {}

// Takes the slopes x / z and y / z, and applies radial terms in the second, fourth and sixth power
// of the radius, then the tangential ones.
std::array<double, 2> SceneCamera::Project(double x, double y) const {
  const double r2 = x * x + y * y;
  const double gain = 1 + r2 * (radial[0] + r2 * (radial[1] + r2 * radial[2]));
  const auto [p1, p2] = tangential;
  return {cx + fx * (x * gain + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)),
          cy + fy * (y * gain + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y)};
}

// Inverts Project by repetition: each step moves the slope by the remaining miss in pixels over
// the focal length. It ends at a miss under a thousandth of a pixel, at once for a lens without
// distortion, or after 50 steps with the last estimate.
std::array<double, 2> SceneCamera::Ray(double column, double row) const {
  std::array<double, 2> ray = {(column - cx) / fx, (row - cy) / fy};
  for (int step = 0; step < 50; ++step) {
    const auto [u, v] = Project(ray[0], ray[1]);
    if (std::abs(column - u) + std::abs(row - v) < 1e-3) break;
    ray = {ray[0] + (column - u) / fx, ray[1] + (row - v) / fy};
  }
  return ray;
}

// One texel is one pixel up to a longer side of 640 and grows beyond it, to 2 at 1280, so larger
// frames show the same picture in more detail.
StereoScene::StereoScene(int width, int height)
    : main(width, height), aux(width, height), texel(std::max(std::max(width, height) / 640.0, 1.0)) {}

TestImage StereoScene::RenderMain(PixelFormat format, int padding) const {
  return View(*this, main, {}, {}).Render(format, padding);
}

TestImage StereoScene::RenderAux(PixelFormat format, int padding) const {
  return View(*this, aux, rotation, translation).Render(format, padding);
}

double StereoScene::DepthAt(double column, double row) const {
  const View view(*this, main, {}, {});
  // Planes are placed in the scene and the camera may have moved, so its own forward position is
  // taken off.
  return view.Trace(view.Slope(column, row)).plane->depth - position[2];
}

// Ten numbers for each camera, from 0 and from 10, then the rotation from 20 and the translation
// from 26. Slots 23 to 25 and 32 to 37 stay zero.
std::array<float, 38> StereoScene::RectifierValues() const {
  std::array<float, 38> values{};
  for (const auto& [first, c] : {std::pair{0, main}, {10, aux}}) {
    Put(values, first,
        {c.fx, c.fy, c.cx, c.cy, 0, c.radial[0], c.radial[1], c.radial[2], WidthTerm(c), HeightTerm(c)});
  }
  Put(values, 20, {rotation[0], rotation[1], rotation[2]});
  Put(values, 26, {translation[0], translation[1], translation[2], 0, 0, 1});
  return values;
}

// Here the third radial term follows the size terms, unlike in RectifierValues. A camera has eight
// slots, from 6 and from 14, and the last three stay zero. MakeStereoEngine reinterprets the array
// as a CalibrationRecord, so order and length must match that type.
std::array<float, 30> StereoScene::RecordValues() const {
  std::array<float, 30> values{};
  Put(values, 0, {rotation[0], rotation[1], rotation[2], translation[0], translation[1], translation[2]});
  for (const auto& [first, c] : {std::pair{6, main}, {14, aux}}) {
    Put(values, first, {c.radial[0], c.radial[1], WidthTerm(c), HeightTerm(c), c.radial[2]});
  }
  Put(values, 22, {main.fx, main.fy, main.cx, main.cy, aux.fx, aux.fy, aux.cx, aux.cy});
  return values;
}

StereoScene RepeatingPatternScene(int width, int height) {
  constexpr int kPeriod = 32;            // texels
  constexpr double kWorkingPeriod = 22;  // pixels
  const int factor = WorkingFactor(width, height);
  StereoScene scene(width, height);
  // Makes 32 texels span 22 pixels of the working image: at 960 wide the factor is 2 and the texel
  // 1.375 pixels, so a period is 44 pixels of the frame.
  scene.texel = factor * kWorkingPeriod / kPeriod;
  const double baseline = std::abs(scene.translation[0]);
  // The depth at which a plane has this disparity in the working image. At 960 wide, fx is 768 and
  // the factor 2, so a disparity of 10 lies 38.4 baselines away.
  const auto at = [&](double working_disparity) {
    return scene.main.fx * baseline / factor / working_disparity;
  };
  scene.planes.clear();
  // Four upright strips at disparities 3, 4.5, 6 and 7.5. The outer two reach far past the frame,
  // so neither camera looks past their sides.
  for (int fold = 0; fold < 4; ++fold) {
    scene.planes.push_back({.depth = at(3 + 1.5 * fold),
                            .left = fold == 0 ? -10 : fold / 4.0,
                            .right = fold == 3 ? 10 : (fold + 1) / 4.0,
                            .period = kPeriod});
  }
  scene.planes.push_back({.depth = at(10), .left = 0.15, .top = 0.25, .right = 0.45, .bottom = 0.8});
  scene.planes.push_back({.depth = at(14), .left = 0.66, .top = 0.1, .right = 0.7, .bottom = 0.9});
  return scene;
}

StereoScene LatticePrintScene(int width, int height, std::array<double, 3> translation,
                              double sheet_disparity) {
  constexpr double kMargin = 0.12;  // of the frame, on each side
  StereoScene scene(width, height);
  scene.translation = translation;
  const int factor = WorkingFactor(width, height);
  // One texel is one working pixel, so the lattice vectors and blob sizes below are in working
  // pixels.
  scene.texel = factor;
  const double baseline = std::hypot(translation[0], translation[1]);
  const auto at = [&](double working_disparity) {
    return scene.main.fx * baseline / factor / working_disparity;
  };
  LatticePrint print = {{30, -10}, {-27, -21}, {25, 20}};
  // For a mostly vertical baseline the print makes a quarter turn, (30, -10) becoming (10, 30),
  // and so keeps its pose relative to the baseline.
  if (std::abs(translation[0]) <= std::abs(translation[1])) {
    const auto turn = [](std::array<double, 2> v) { return std::array{-v[1], v[0]}; };
    print = {turn(print.first), turn(print.second), {print.blob[1], print.blob[0]}};
  }
  // The halves behind lie at disparities 15 and 20. The sheet hides both only if its own disparity
  // is above 20.
  scene.planes = {{.depth = at(15), .right = 0.5},
                  {.depth = at(20), .left = 0.5},
                  {.depth = at(sheet_disparity),
                   .left = kMargin,
                   .top = kMargin,
                   .right = 1 - kMargin,
                   .bottom = 1 - kMargin,
                   .print = print}};
  return scene;
}

namespace {

// A plane seen from a camera `translation` away, which is to the right, left, below or above.
class Baseline {
 public:
  // The forward part of the translation is left out of the length. Equal sideways and vertical
  // parts count as vertical, as in LatticePrintScene.
  Baseline(const StereoScene& scene, std::array<double, 3> translation)
      : factor_(WorkingFactor(scene.main.width, scene.main.height)),
        length_(std::hypot(translation[0], translation[1])),
        fx_(scene.main.fx),
        texel_(scene.texel),
        horizontal_(std::abs(translation[0]) > std::abs(translation[1])),
        from_start_((horizontal_ ? translation[0] : translation[1]) < 0) {}

  bool horizontal() const { return horizontal_; }
  // Of a plane at a disparity in pixels of the frame, or of the working image.
  double Depth(double disparity) const { return fx_ * length_ / disparity; }
  double WorkingDepth(double disparity) const { return fx_ * length_ / factor_ / disparity; }
  // At 1280 wide the factor is 3 and the texel 2, so 8 working pixels are 12 texels.
  double WorkingTexels(double pixels) const { return pixels * factor_ / texel_; }

  // Spans along the baseline are measured from the edge that the auxiliary camera misses: the left edge for
  // a camera to the right, and so on.
  ScenePlane Place(ScenePlane plane, double along_from, double along_to, double across_from,
                   double across_to) const {
    // Mirrors the span when the auxiliary camera misses the far edge: 0.1 to 0.4 becomes 0.6 to
    // 0.9. The ends swap too, so that the first stays the smaller.
    if (!from_start_) std::tie(along_from, along_to) = std::pair{1 - along_to, 1 - along_from};
    if (horizontal_) {
      plane.left = along_from, plane.right = along_to, plane.top = across_from, plane.bottom = across_to;
    } else {
      plane.top = along_from, plane.bottom = along_to, plane.left = across_from, plane.right = across_to;
    }
    return plane;
  }

 private:
  int factor_;
  double length_;
  double fx_;
  double texel_;
  bool horizontal_;
  bool from_start_;
};

}  // namespace

StereoScene BorderBandScene::Make(int width, int height, std::array<double, 3> translation) const {
  constexpr int kShelfPeriod = 24;  // texels
  constexpr double kCardSide = 0.2;
  StereoScene scene(width, height);
  scene.translation = translation;
  const Baseline baseline(scene, translation);
  // The card is a fifth of the frame's height, as a fraction of the side across the baseline: 0.2
  // for a horizontal baseline, and 0.15 for a vertical one at 640 by 480.
  const double side = kCardSide * height / (baseline.horizontal() ? height : width);
  // A negative bound asks for a card centred across the baseline.
  const double from = card_from < 0 ? 0.5 - side / 2 : card_from;
  const double to = card_to < 0 ? 0.5 + side / 2 : card_to;
  scene.planes = {{.depth = baseline.WorkingDepth(wall_disparity)}};
  if (shelves) {
    const ScenePlane shelf = {
        .depth = baseline.WorkingDepth(kShelfDisparity), .u = 150, .v = 100, .period = kShelfPeriod};
    scene.planes.push_back(baseline.Place(shelf, -10, 10, from - side, from));
    scene.planes.push_back(baseline.Place(shelf, -10, 10, to, to + side));
  }
  ScenePlane card = {.depth = baseline.WorkingDepth(card_disparity), .u = 90, .v = 170};
  if (rib_period > 0) {
    card.u = card.v = 128;
    card.ribs = {baseline.WorkingTexels(rib_period), rib_amplitude, !baseline.horizontal()};
    ScenePlane print = card;
    print.ribs = {};
    // Same depth as the card but listed before it, so it covers the ribs from print_from to the
    // card's end.
    scene.planes.push_back(baseline.Place(print, print_from, card_reach, from, to));
  }
  scene.planes.push_back(baseline.Place(card, -10, card_reach, from, to));
  return scene;
}

StereoScene FarPrintScene::Make(int width, int height, std::array<double, 3> translation) const {
  // Start along the baseline, start across it, end along, end across; Place takes them in the
  // order 0, 2, 1, 3.
  constexpr std::array<double, 4> kBox = {154.0 / 960, 452.0 / 852, 452.0 / 960, 801.0 / 852};
  StereoScene scene(width, height);
  scene.translation = translation;
  const Baseline baseline(scene, translation);
  // A texture has whole texels, so the repeats are rounded.
  const int along = static_cast<int>(std::lround(repeat_along / scene.texel));
  const int across = static_cast<int>(std::lround(repeat_across / scene.texel));
  ScenePlane print = {.depth = baseline.Depth(print_disparity), .period = along, .period_down = across};
  // The first period runs along x and the other along y, so a vertical baseline swaps them.
  if (!baseline.horizontal()) std::swap(print.period, print.period_down);
  if (plain) print = {.depth = print.depth, .grain = true};
  scene.planes = {
      {.depth = baseline.Depth(wall_disparity)},
      baseline.Place({.depth = baseline.Depth(box_disparity)}, kBox[0], kBox[2], kBox[1], kBox[3])};
  // The farthest plane catches what misses the others, so the wall is a frame around the print.
  const ScenePlane wall = scene.planes.front();
  scene.planes.push_back(baseline.Place(wall, -10, print_from, -10, 10));
  scene.planes.push_back(baseline.Place(wall, print_until, 10, -10, 10));
  scene.planes.push_back(baseline.Place(wall, print_from, print_until, print_to, 10));
  // The print takes the wall's slot only now that the wall has been copied. It catches stray rays
  // only while its disparity is the smallest in the scene.
  scene.planes.front() = print;
  return scene;
}

double RankCorrelationWithDepth(const StereoScene& scene, Plane<const uint8_t> depth) {
  // Maps pixel centres to pixel centres: in a map of half the frame's width, pixel 0 lies at
  // column 0.5 * 2 - 0.5 = 0.5. The result is near 1 if the codes rise with depth, and near -1 if
  // nearer is brighter.
  const double to_column = static_cast<double>(scene.main.width) / depth.width;
  const double to_row = static_cast<double>(scene.main.height) / depth.height;
  std::vector<float> codes;
  std::vector<float> depths;
  for (int y = 0; y < depth.height; ++y) {
    for (int x = 0; x < depth.width; ++x) {
      codes.push_back(depth.at(x, y));
      depths.push_back(
          static_cast<float>(scene.DepthAt((x + 0.5) * to_column - 0.5, (y + 0.5) * to_row - 0.5)));
    }
  }
  return RankCorrelation(codes, depths);
}

}  // namespace zeltora::test
