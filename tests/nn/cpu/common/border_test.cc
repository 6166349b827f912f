#include "nn/cpu/common/border.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "planes.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using test::Planes;
using testing::Each;
using testing::HasSubstr;

constexpr int kFill = 201;
constexpr int kWidths[] = {1, 2, 3, 5, 8, 13, 16, 17, 31, 32, 33, 70};

KivoStatus Make(const Planes<float>& from, Planes<float>& to, Borders borders, BorderMode mode) {
  return mf_Kivo_MakeBorder3D_Neon_FL(
      {from.stack, mode, borders, kFill, to.stack.plane_pitch, to.stack.data});
}

KivoStatus Make(const Planes<uint8_t>& from, Planes<uint8_t>& to, Borders borders, BorderMode mode) {
  return mf_Kivo_MakeBorder3D_neon_qua({from.stack, to.stack, borders.top, borders.left, kFill, mode});
}

auto CutsOf(float) { return std::array{mf_Kivo_Neon_CutBorder_Run_FL, mf_Kivo_CutBorder3D_C_FL}; }
auto CutsOf(uint8_t) { return std::array{mf_Kivo_Neon_CutBorder_Run_U8, mf_Kivo_CutBorder3D_C_Qua}; }

template <class T>
class Border : public testing::Test {};
using ElementTypes = testing::Types<float, uint8_t>;
TYPED_TEST_SUITE(Border, ElementTypes);

TYPED_TEST(Border, IsMadeAroundEveryPlaneAndCutAwayAgain) {
  test::Random random;
  for (const int width : kWidths) {
    for (const BorderMode mode : {BorderMode::kConstant, BorderMode::kReplicate}) {
      const int height = random.Int(1, 3);
      const Borders b = {random.Int(0, 2), random.Int(0, 10), random.Int(1, 2), random.Int(0, 19)};
      Planes<TypeParam> source(2, height, width, 3);
      source.Fill(random, 0, 200);
      Planes<TypeParam> bordered(2, b.top + height + b.bottom, b.left + width + b.right, 5);
      Planes<TypeParam> expected(2, bordered.stack.height, bordered.stack.width, 5);
      expected.Fill([&](int c, int y, int x) -> int {
        const int from_y = std::clamp(y - b.top, 0, height - 1),
                  from_x = std::clamp(x - b.left, 0, width - 1);
        const bool inside = from_y == y - b.top && from_x == x - b.left;
        return inside || mode == BorderMode::kReplicate ? source.stack.row(c, from_y)[from_x] : kFill;
      });
      ASSERT_EQ(Make(source, bordered, b, mode), KivoStatus::kOk);
      ASSERT_EQ(bordered.elements, expected.elements) << width;

      for (const auto cut : CutsOf(TypeParam{})) {
        Planes<TypeParam> middle(2, height, width, 3);
        ASSERT_EQ(cut({bordered.stack, middle.stack, b, {}}), KivoStatus::kOk);
        ASSERT_EQ(middle.elements, source.elements) << width;
      }
    }
  }
}

TYPED_TEST(Border, NoneOrANegativeOneWritesNothing) {
  const Planes<TypeParam> source(1, 3, 4, 0);
  Planes<TypeParam> same(1, 3, 4, 0), lower(1, 2, 5, 0);
  same.Fill([](int, int, int) { return 7; });
  lower.Fill([](int, int, int) { return 7; });
  EXPECT_EQ(Make(source, same, {}, BorderMode::kConstant), KivoStatus::kOk);
  EXPECT_EQ(Make(source, lower, {0, 1, -1, 0}, BorderMode::kConstant), KivoStatus::kBadArgument);
  EXPECT_THAT(same.elements, Each(7));
  EXPECT_THAT(lower.elements, Each(7));
}

TEST(Border, MakeHasItsOwnStatuses) {
  Planes<float> floats(1, 1, 1, 0), wider(1, 1, 2, 0);
  EXPECT_EQ(mf_Kivo_MakeBorder3D_Neon_FL({.source = floats.stack}), static_cast<KivoStatus>(100));
  EXPECT_EQ(Make(floats, wider, {.left = 1}, BorderMode{2}), KivoStatus::kBadArgument);
  Planes<uint8_t> one(1, 1, 1, 0), two(2, 1, 2, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Make(one, two, {}, BorderMode::kConstant), static_cast<KivoStatus>(-1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: The number of channel of input is not equal to the output's.\n");
}

// Planes that are not there are not touched. Where there are planes, a negative extent would lay rows outside
// the destination, and edges of an empty plane lie outside the source.
TEST(Border, FloatMakeSkipsMissingPlanesAndRefusesExtentsWithoutRoom) {
  using enum BorderMode;
  const float source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    int channels, height, width;
    BorderMode mode;
    KivoStatus status;
  };
  const Case cases[] = {
      {"no plane, a negative height", 0, -1, 2, kConstant, KivoStatus::kOk},
      {"no plane, a negative width", 0, 2, -3, kConstant, KivoStatus::kOk},
      {"no plane, edges of an empty one", 0, 0, 2, kReplicate, KivoStatus::kOk},
      {"a negative height", 1, -1, 2, kConstant, KivoStatus::kBadArgument},
      {"a negative width", 2, 2, -3, kConstant, KivoStatus::kBadArgument},
      {"edges of a plane without rows", 1, 0, 2, kReplicate, KivoStatus::kBadArgument},
      {"edges of rows without columns", 1, 2, 0, kReplicate, KivoStatus::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> destination(128, 7);
    const PlaneStack<const float> planes = {source, c.channels, c.height, c.width, 2, 4};
    EXPECT_EQ(mf_Kivo_MakeBorder3D_Neon_FL({planes, c.mode, {2, 1, 1, 2}, kFill, 64, destination.data()}),
              c.status);
    EXPECT_THAT(destination, Each(7));
  }
}

TYPED_TEST(Border, AdjustmentsTakeBackPartOfTheEndPads) {
  Planes<TypeParam> full(1, 4, 6, 1), output(1, 3, 4, 2), expected(1, 3, 4, 2);
  full.Fill([](int, int y, int x) { return 10 * y + x; });
  expected.Fill([](int, int y, int x) { return 10 * (y + 1) + x + 2; });
  for (const auto cut : CutsOf(TypeParam{})) {
    ASSERT_EQ(cut({full.stack,
                   output.stack,
                   {1, 2, 1, 2},
                   {.first_height = 1, .first_width = 1, .second_width = 1}}),
              KivoStatus::kOk);
    EXPECT_EQ(output.elements, expected.elements);
  }
}

TYPED_TEST(Border, ACutThatDoesNotFitIsReportedAndWritesNothing) {
  const struct {
    int channels, height, width;
    Borders pads;
    OutputAdjustments adjustments;
    const char* messages[2];  // of the NEON and the plain cut
  } cases[] = {
      {2, 4, 6, {}, {}, {"Channel num not match 2 1\n", "InpChnl:1 iOutChnl:2\n"}},
      {1,
       3,
       5,
       {0, 0, 1, 3},
       {.first_height = 1, .first_width = 2},
       {"Pad error 3 4 0 1 1 0, 5 6 0 3 0 2\n", "Pad error 3 4 0 1 1 0, 5 6 0 3 2 0\n"}},
      {1, 4, 6, {1, 0, 0, 0}, {.second_height = 1}, {"Pad error", "Pad error"}},  // ends past the source
      {1, 4, 6, {0, -1, 0, 1}, {}, {"Pad error", "Pad error"}},                   // begins before it
  };
  Planes<TypeParam> full(1, 4, 6, 0);
  full.Fill([](int, int, int) { return 7; });
  for (const auto& c : cases) {
    for (const int plain : {0, 1}) {
      Planes<TypeParam> output(c.channels, c.height, c.width, 0);
      testing::internal::CaptureStdout();
      EXPECT_EQ(CutsOf(TypeParam{})[plain]({full.stack, output.stack, c.pads, c.adjustments}),
                KivoStatus::kBadArgument);
      const std::string log = testing::internal::GetCapturedStdout();
      EXPECT_THAT(log, HasSubstr(c.messages[plain]));
      EXPECT_EQ(log.find("[ERROR] mf_Kivo_CutBorder3D_Neon_") == std::string::npos, plain);
      EXPECT_THAT(output.elements, Each(Planes<TypeParam>::kUnwritten));
    }
  }
}

}  // namespace
}  // namespace zeltora::nn
