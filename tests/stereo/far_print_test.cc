// A far surface that the corner tracker leaves out of the range: in one corner of the frame, away from the
// edge that the auxiliary camera misses, a print that repeats along the baseline lies well beyond the wall
// that gives the range. The unit's search must still take it in, or its repeats give false near matches that
// the hole fill spreads over it. And a plain far surface with few corners at the edge that the auxiliary
// camera misses, in the border band, where the wall runs into the band along the same lines: the band's fill
// must not take the wall's depth for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "support/stereo_engine.h"

namespace zeltora {
namespace {

using test::TestImage;

struct Place {
  const char* name;
  std::array<double, 3> translation;
  int degree;
};
constexpr Place kPlaces[] = {{"AuxRight", {-20, 0, 0}, 0},
                             {"AuxLeft", {20, 0, 0}, 0},
                             {"AuxBelow", {0, -20, 0}, 90},
                             {"AuxAbove", {0, 20, 0}, 90}};
void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

constexpr int kWidth = 960;
constexpr int kHeight = 852;
constexpr int kStep = 6;     // about one disparity step of the codes
constexpr int kMargin = 12;  // map pixels of the print next to the wall, where the unit's windows meet it

// Builds the scene of `layout` for each place of the auxiliary camera and feeds it to an engine.
class FarScene : public testing::TestWithParam<Place> {
 protected:
  explicit FarScene(const test::FarPrintScene& layout)
      : layout_(layout), scene_(layout.Make(kWidth, kHeight, GetParam().translation)) {}

  Plane<const uint8_t> Feed() {
    const TestImage main = scene_.RenderMain(kNv21), aux = scene_.RenderAux(kNv21);
    for (int call = 0; call < 4; ++call)
      EXPECT_EQ(Stereo_Process(engine_.get(), main.get(), aux.get(), 0, true), kOk);
    return Image_Plane(*Stereo_GetDepthMap(engine_.get()), 0);
  }

  // The codes of the map's pixels that show a plane at `depth` and no other within kMargin, and lie fewer
  // than `within` map pixels from the edge that the auxiliary camera misses.
  std::vector<int> CodesOf(Plane<const uint8_t> map, double depth, int within = INT_MAX) const {
    const double to_column = static_cast<double>(kWidth) / map.width;
    const double to_row = static_cast<double>(kHeight) / map.height;
    const auto shows = [&](int x, int y) {
      return scene_.DepthAt((x + 0.5) * to_column - 0.5, (y + 0.5) * to_row - 0.5) == depth;
    };
    const auto [tx, ty, tz] = GetParam().translation;
    const bool horizontal = std::abs(tx) > std::abs(ty);
    const auto from_edge = [&](int x, int y) {
      if (horizontal) return tx < 0 ? x : map.width - 1 - x;
      return ty < 0 ? y : map.height - 1 - y;
    };
    std::vector<int> codes;
    for (int y = kMargin; y < map.height - kMargin; y += 2) {
      for (int x = kMargin; x < map.width - kMargin; x += 2) {
        if (from_edge(x, y) < within && shows(x, y) && shows(x - kMargin, y) && shows(x + kMargin, y) &&
            shows(x, y - kMargin) && shows(x, y + kMargin))
          codes.push_back(map.at(x, y));
      }
    }
    return codes;
  }

  test::FarPrintScene layout_;
  test::StereoScene scene_;
  test::StereoEnginePtr engine_ = test::MakeStereoEngine(scene_, GetParam().degree);
};

int Median(std::vector<int> values) {
  std::ranges::nth_element(values, values.begin() + values.size() / 2);
  return values[values.size() / 2];
}

class FarPrint : public FarScene {
 protected:
  FarPrint() : FarScene({}) {}
};

// Codes grow with distance; the print is half as far again as the wall. The cleanup takes a surface so small
// and so far for false matches and fills it from the wall, which keeps it as sharp as the wall under a far
// focus; what it must not be is nearer.
TEST_P(FarPrint, IsNowhereNearerThanTheWall) {
  const Plane<const uint8_t> map = Feed();
  const int wall = Median(CodesOf(map, scene_.planes.back().depth));
  const std::vector<int> print = CodesOf(map, scene_.planes.front().depth);
  ASSERT_FALSE(print.empty());
  EXPECT_EQ(std::ranges::count_if(print, [&](int code) { return code < wall - kStep; }), 0)
      << "the wall at " << wall << ", the print at " << Median(print) << " of " << print.size();
}

// The plain far surface takes a fifth of the frame, from the edge that the auxiliary camera misses to 0.4 of
// the frame along the baseline, and half of it across.
class FarBand : public FarScene {
 protected:
  FarBand() : FarScene({.print_from = -10, .print_until = 0.4, .print_to = 0.5, .plain = true}) {}
};

// Under a far focus on the surface, the band shows it beyond the wall, not at the wall's depth.
TEST_P(FarBand, KeepsTheFarSurfaceBeyondTheWall) {
  const Plane<const uint8_t> map = Feed();
  const int wall = Median(CodesOf(map, scene_.planes.back().depth));
  // The band is as deep as the nearest disparity, the box's, in the map's pixels.
  const auto depth = static_cast<int>(layout_.box_disparity * map.width / kWidth);
  const std::vector<int> band = CodesOf(map, scene_.planes.front().depth, depth);
  ASSERT_FALSE(band.empty());
  EXPECT_EQ(std::ranges::count_if(band, [&](int code) { return code <= wall + kStep; }), 0)
      << "the wall at " << wall << ", the surface in the band at " << Median(band) << " of " << band.size();
}

const auto kPlaceName = [](const auto& test) { return std::string(test.param.name); };
INSTANTIATE_TEST_SUITE_P(Stereo, FarPrint, testing::ValuesIn(kPlaces), kPlaceName);
INSTANTIATE_TEST_SUITE_P(Stereo, FarBand, testing::ValuesIn(kPlaces), kPlaceName);

}  // namespace
}  // namespace zeltora
