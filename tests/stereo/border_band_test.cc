// A near card that runs out of the frame where the auxiliary camera sees nothing of it, between shelves that
// border it across the baseline: its depth must reach the edge, and settle there after a pan as fast as
// elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/stereo_engine.h"

namespace zeltora {
namespace {

using test::BorderBandScene;
using test::TestImage;

constexpr int kBand = static_cast<int>(BorderBandScene::kCardDisparity);  // working pixels deep
// About one disparity step: the codes span 160 over the scene's range of disparities.
constexpr int kStep = 6;

struct Case {
  const char* name;
  int width, height;
  std::array<double, 3> translation;
  int degree;
};

bool Horizontal(const Case& c) { return std::abs(c.translation[0]) > std::abs(c.translation[1]); }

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
    const bool from_start = GetParam().translation[horizontal ? 0 : 1] < 0;
    const int last = (horizontal ? map.width : map.height) - 1;
    int sum = 0;
    for (int along = from; along < to; ++along) {
      const int a = from_start ? along : last - along;
      sum += horizontal ? map.at(a, line) : map.at(line, a);
    }
    return sum / (to - from);
  }
  int InBand(Plane<const uint8_t> map, int line) const { return MeanAlong(map, line, 1, kBand - 3); }
  int BeyondBand(Plane<const uint8_t> map, int line) const {
    return MeanAlong(map, line, kBand + 6, kBand + 30);
  }

  // The card's lines across the baseline, but those near its sides, where the unit's windows meet the
  // shelves.
  std::vector<int> CardLines(Plane<const uint8_t> map) const {
    const int across = Horizontal(GetParam()) ? map.height : map.width;
    const int side = static_cast<int>(BorderBandScene::kCardSide * map.height);
    std::vector<int> lines;
    for (int line = (across - side) / 2 + 8; line < (across + side) / 2 - 8; ++line) lines.push_back(line);
    return lines;
  }

  test::StereoScene scene_ =
      BorderBandScene::Make(GetParam().width, GetParam().height, GetParam().translation);
  test::StereoEnginePtr engine_ = test::MakeStereoEngine(scene_, GetParam().degree);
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
  const double baseline = std::hypot(GetParam().translation[0], GetParam().translation[1]);
  scene_.position[Horizontal(GetParam()) ? 0 : 1] = 6 * baseline / kBand;  // 6 working pixels at the card
  for (int frame = 1; frame <= 12; ++frame) {
    const Plane<const uint8_t> map = Feed(1);
    if (frame < 3) continue;
    for (const int line : CardLines(map)) {
      ASSERT_NEAR(InBand(map, line), BeyondBand(map, line), kStep) << "frame " << frame << ", line " << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stereo, BorderBand,
                         testing::Values(Case{"AuxRight", 320, 240, {-20, 0, 0}, 0},
                                         Case{"AuxRightLarger", 960, 540, {-20, 0, 0}, 0},
                                         Case{"AuxBelow", 320, 240, {0, -20, 0}, 90},
                                         Case{"AuxBelowLarger", 960, 540, {0, -20, 0}, 90}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace zeltora
