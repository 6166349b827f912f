// A near card that runs out of the frame where the auxiliary camera sees nothing of it: its depth must reach
// the edge, and settle there after a pan as fast as elsewhere. For each place of the auxiliary camera, the
// card between shelves before a wall at a disparity of nearly 0, where the unit's image is not moved, and a
// card that runs out of the frame across the baseline too, before a wall farther from 0, textured or plain
// with faint ribs beside the band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/stereo_engine.h"

namespace zeltora {
namespace {

using test::BorderBandScene;
using test::TestImage;

// About one disparity step: the codes span 160 over the scene's range of disparities.
constexpr int kStep = 6;

struct Place {
  const char* name;
  std::array<double, 3> translation;
  int degree;
};
constexpr Place kRight = {"AuxRight", {-20, 0, 0}, 0};
constexpr Place kLeft = {"AuxLeft", {20, 0, 0}, 0};
constexpr Place kBelow = {"AuxBelow", {0, -20, 0}, 90};
constexpr Place kAbove = {"AuxAbove", {0, 20, 0}, 90};

struct Setting {
  const char* name;
  int width, height;
  BorderBandScene scene;
  int skipped;  // card lines next to its edge across the baseline, where the unit's windows meet what is
                // beside
};
const Setting kBetweenShelves = {"BetweenShelves", 320, 240, {}, 8};
const Setting kBetweenShelvesLarger = {"BetweenShelvesLarger", 960, 540, {}, 8};
// The cards' top or left edge is at the middle of the frame; they run out of it at the bottom or the right.
const Setting kMoved = {"Moved", 960, 540, {50, 20, false, 0.5, 10}, 30};
const Setting kMovedLarger = {"MovedLarger", 1280, 720, {55, 25, false, 0.5, 10}, 30};
const Setting kMovedSmaller = {"MovedSmaller", 640, 480, {47, 22, false, 0.5, 10}, 30};
// A plain card with faint ribs along the baseline, from 0.6 of the frame to its end across it: the unit's
// windows meet the wall over more of its lines. The ribs run on to 0.24 of the frame along it, and the card's
// print beyond them to 0.65, so that corners are tracked on it.
const Setting kRibbed = {"Ribbed", 1280, 1058, {60, 27, false, 0.6, 10, 16, 4, 0.24, 0.65}, 40};
// Ribs that run on to 0.26: after a pan the unit takes a rib inside the band for the one two periods away, at
// the wall's depth. The print beyond them ends at 0.45, where the corners tracked give the wall's range
// alone, or at 0.65.
const Setting kRibbedFurther = {"RibbedFurther", 1280, 1058, {60, 27, false, 0.6, 10, 16, 4, 0.26, 0.65}, 40};
const Setting kRibbedFurtherShortPrint = {
    "RibbedFurtherShortPrint", 1280, 1058, {60, 27, false, 0.6, 10, 16, 4, 0.26, 0.45}, 40};

struct Case {
  Place place;
  Setting setting;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.place.name << c.setting.name; }

bool Horizontal(const Case& c) { return std::abs(c.place.translation[0]) > std::abs(c.place.translation[1]); }

class BorderBand : public testing::TestWithParam<Case> {
 protected:
  Plane<const uint8_t> Feed(int calls) {
    const TestImage main = scene_.RenderMain(kNv21), aux = scene_.RenderAux(kNv21);
    for (int call = 0; call < calls; ++call)
      EXPECT_EQ(Stereo_Process(engine_.get(), main.get(), aux.get(), 0, true), kOk);
    return Image_Plane(*Stereo_GetDepthMap(engine_.get()), 0);
  }

  // The mean code of a card line, seen from the band's edge, over the pixels `from` to `to` from it.
  int MeanAlong(Plane<const uint8_t> map, int line, int from, int to) const {
    const bool horizontal = Horizontal(GetParam());
    const bool from_start = GetParam().place.translation[horizontal ? 0 : 1] < 0;
    const int last = (horizontal ? map.width : map.height) - 1;
    int sum = 0;
    for (int along = from; along < to; ++along) {
      const int a = from_start ? along : last - along;
      sum += horizontal ? map.at(a, line) : map.at(line, a);
    }
    return sum / (to - from);
  }
  // The band is as deep as the card's disparity, in working pixels as the map's are.
  int InBand(Plane<const uint8_t> map, int line) const { return MeanAlong(map, line, 1, band_ - 3); }
  int BeyondBand(Plane<const uint8_t> map, int line) const {
    return MeanAlong(map, line, band_ + 6, band_ + 30);
  }

  // The card's lines across the baseline, but those near its edges, where the unit's windows meet what is
  // beside it.
  std::vector<int> CardLines(Plane<const uint8_t> map) const {
    const Setting& setting = GetParam().setting;
    const int across = Horizontal(GetParam()) ? map.height : map.width;
    const double side = 0.2 * map.height;
    const auto at = [&](double fraction, double fallback) {
      return static_cast<int>(std::lround(fraction < 0 ? fallback : fraction * across));
    };
    const int from = at(setting.scene.card_from, (across - side) / 2) + setting.skipped;
    const int to = std::min(at(setting.scene.card_to, (across + side) / 2) - setting.skipped, across);
    std::vector<int> lines;
    for (int line = from; line < to; ++line) lines.push_back(line);
    return lines;
  }

  int band_ = static_cast<int>(GetParam().setting.scene.card_disparity);
  test::StereoScene scene_ = GetParam().setting.scene.Make(
      GetParam().setting.width, GetParam().setting.height, GetParam().place.translation);
  test::StereoEnginePtr engine_ = test::MakeStereoEngine(scene_, GetParam().place.degree);
};

TEST_P(BorderBand, TheCardKeepsItsDepthToTheEdge) {
  const Plane<const uint8_t> map = Feed(12);
  for (const int line : CardLines(map)) {
    EXPECT_NEAR(InBand(map, line), BeyondBand(map, line), kStep) << "line " << line;
  }
}

// The rest of the card settles within three frames of a pan; the band must follow it as closely.
TEST_P(BorderBand, FollowsTheCardAfterAPan) {
  Feed(12);
  const double baseline = std::hypot(GetParam().place.translation[0], GetParam().place.translation[1]);
  scene_.position[Horizontal(GetParam()) ? 0 : 1] = 6 * baseline / band_;  // 6 working pixels at the card
  for (int frame = 1; frame <= 12; ++frame) {
    const Plane<const uint8_t> map = Feed(1);
    if (frame < 3) continue;
    for (const int line : CardLines(map)) {
      ASSERT_NEAR(InBand(map, line), BeyondBand(map, line), kStep) << "frame " << frame << ", line " << line;
    }
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Place& place : {kRight, kLeft, kBelow, kAbove}) {
    for (const Setting& setting : {kBetweenShelves, kBetweenShelvesLarger, kMoved, kMovedLarger,
                                   kMovedSmaller, kRibbed, kRibbedFurther, kRibbedFurtherShortPrint})
      cases.push_back({place, setting});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Stereo, BorderBand, testing::ValuesIn(Cases()), [](const auto& test) {
  return std::string(test.param.place.name) + test.param.setting.name;
});

}  // namespace
}  // namespace zeltora
