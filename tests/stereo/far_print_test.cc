// A far surface that the corner tracker leaves out of the range: in one corner of the frame, away from the
// edge that the auxiliary camera misses, a print that repeats along the baseline lies well beyond the wall
// that gives the range. The unit's search must still take it in, or its repeats give false near matches that
// the hole fill spreads over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

class FarPrint : public testing::TestWithParam<Place> {
 protected:
  // The codes of the map's pixels that show a plane at `depth` and no other within kMargin.
  std::vector<int> CodesOf(Plane<const uint8_t> map, double depth) const {
    const double to_column = static_cast<double>(kWidth) / map.width;
    const double to_row = static_cast<double>(kHeight) / map.height;
    const auto shows = [&](int x, int y) {
      return scene_.DepthAt((x + 0.5) * to_column - 0.5, (y + 0.5) * to_row - 0.5) == depth;
    };
    std::vector<int> codes;
    for (int y = kMargin; y < map.height - kMargin; y += 2) {
      for (int x = kMargin; x < map.width - kMargin; x += 2) {
        if (shows(x, y) && shows(x - kMargin, y) && shows(x + kMargin, y) && shows(x, y - kMargin) &&
            shows(x, y + kMargin))
          codes.push_back(map.at(x, y));
      }
    }
    return codes;
  }

  test::FarPrintScene layout_;
  test::StereoScene scene_ = layout_.Make(kWidth, kHeight, GetParam().translation);
};

int Median(std::vector<int> values) {
  std::ranges::nth_element(values, values.begin() + values.size() / 2);
  return values[values.size() / 2];
}

// Codes grow with distance; the print is half as far again as the wall. The cleanup takes a surface so small
// and so far for false matches and fills it from the wall, which keeps it as sharp as the wall under a far
// focus; what it must not be is nearer.
TEST_P(FarPrint, IsNowhereNearerThanTheWall) {
  const TestImage main = scene_.RenderMain(kNv21), aux = scene_.RenderAux(kNv21);
  const test::StereoEnginePtr engine = test::MakeStereoEngine(scene_, GetParam().degree);
  for (int call = 0; call < 4; ++call)
    ASSERT_EQ(Stereo_Process(engine.get(), main.get(), aux.get(), 0, true), kOk);
  const Plane<const uint8_t> map = Image_Plane(*Stereo_GetDepthMap(engine.get()), 0);
  const int wall = Median(CodesOf(map, scene_.planes.back().depth));
  const std::vector<int> print = CodesOf(map, scene_.planes.front().depth);
  ASSERT_FALSE(print.empty());
  EXPECT_EQ(std::ranges::count_if(print, [&](int code) { return code < wall - kStep; }), 0)
      << "the wall at " << wall << ", the print at " << Median(print) << " of " << print.size();
}

INSTANTIATE_TEST_SUITE_P(Stereo, FarPrint, testing::ValuesIn(kPlaces),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zeltora
