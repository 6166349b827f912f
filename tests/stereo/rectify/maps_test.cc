/*
 * Checks the lookup maps that tell, for each rectified pixel, where to read in the source image.
 * Float maps and packed integer tables are built from the same camera and compared with a separate
 * double precision model, TruePosition, after Decode turns a table entry back into a position.
 * Further tests cover chroma addresses, rounding, NaN, the inversion of a map, and a measured lens
 * profile that takes the place of the distortion polynomial.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

#include "stereo/rectify/camera_maps.h"
#include "stereo/rectify/map_inversion.h"
#include "stereo/rectify/radial_table.h"
#include "support/stereo_scene.h"

namespace zeltora {
namespace {

using testing::Each;

constexpr ImageSize kFrame = {200, 150};
constexpr ImageSize kOutput = {51, 37};  // three columns of tail, and strips of two heights
constexpr WorkingScale kScale = {0.25f, 0.25f};
constexpr float kRoll = 0.1f;

struct Maps {
  explicit Maps(ImageSize size = kOutput) {
    EXPECT_TRUE(x.Allocate(size.width, size.height) && y.Allocate(size.width, size.height));
  }
  // The views point into this object's buffers, so they must not outlive it.
  FloatMapPair pair() const { return {x.view(), y.view()}; }
  Point2f at(int column, int row) const { return {x.view().at(column, row), y.view().at(column, row)}; }

  PlaneBuffer<float> x, y;
};

RemapTableSet Tables(ImageSize size = kOutput) {
  RemapTableSet tables;
  EXPECT_TRUE(tables.Allocate(size));
  return tables;
}

RectifiedCamera AuxCamera(const RectifierLens* lens = nullptr, uint64_t flags = 1) {
  const CameraRecord record = {.main = {{160, 164, 100, 72}},
                               .aux = {{170, 168, 98, 77}, 0, {0.1f, -0.05f, 0.02f}, {0.01f, -0.02f}},
                               .rotation = {0, 0, kRoll},
                               .aux_odd_radial = {0.01f, -0.02f, 0.03f}};
  return DescribeCamera(record, CameraSide::kAux, kFrame, kScale, lens, flags);
}

// Where that camera sees a rectified pixel, in double precision.
Point2f TruePosition(double column, double row) {
  test::SceneCamera camera(kFrame.width, kFrame.height);
  std::tie(camera.fx, camera.fy, camera.cx, camera.cy) = std::tuple(170, 168, 98, 77);
  camera.radial = {0.1, -0.05, 0.02};
  camera.tangential = {0.01, -0.02};
  // These are the main intrinsics 160, 164, 100 and 72 at the working scale of a quarter.
  const double a = (column - 25) / 40, b = (row - 18) / 41;
  const double x = a * std::cos(kRoll) - b * std::sin(kRoll), y = a * std::sin(kRoll) + b * std::cos(kRoll);
  // The scene camera knows only the even radial terms. The odd ones are added afterwards as a
  // pixel offset, which works because both kinds scale the same x and y.
  const double r = std::hypot(x, y), odd = 0.01 * r - 0.02 * std::pow(r, 3) + 0.03 * std::pow(r, 5);
  const auto [u, v] = camera.Project(x, y);
  // The margins leave room for the right and lower neighbours that a bilinear read needs.
  return {static_cast<float>(std::clamp(u + 170 * x * odd, 1.0, 197.0)),
          static_cast<float>(std::clamp(v + 168 * y * odd, 1.0, 147.0))};
}

// The correction below, undone.
constexpr Mat3 kCorrection = {1, 0, 0, 0, 1, 2, 0.001, 0, 1};
Point2f TrueCorrectedPosition(double column, double row) {
  // For example, (50, 20) has w = 0.95 and comes from (52.63, 19.05), which the correction maps
  // back to (50, 20).
  const double w = 1 - 0.001 * column;
  return TruePosition(column / w, row / w - 2);
}

// An index is row * pitch + column of the upper left neighbour. The four weights are bytes in
// 128ths, from the top byte down: upper left, upper right, lower left, lower right. The right pair
// adds up to the fraction in x and the lower pair to that in y.
Point2f Decode(const RemapTableSet& tables, int column, int row, int pitch) {
  const uint32_t index = tables.index.view().at(column, row), word = tables.weights.view().at(column, row);
  const auto weight = [word](int shift) { return (word >> shift & 255) / 128.0f; };
  EXPECT_EQ(weight(24) + weight(16) + weight(8) + weight(0), 1);
  return {index % pitch + weight(16) + weight(0), index / pitch + weight(8) + weight(0)};
}

template <class Check>
void ForEachPixel(ImageSize size, Check check) {
  // Stops at the first failing pixel, so a broken map does not flood the log.
  for (int i = 0; i < size.width * size.height && !testing::Test::HasFailure(); ++i)
    check(i % size.width, i / size.width);
}

TEST(Maps, FollowTheCameraModel) {
  const RectifiedCamera camera = AuxCamera();
  const Maps plain, corrected;
  EXPECT_FALSE(BuildFloatMaps(camera.model, {plain.x.view(), {}}));
  ASSERT_TRUE(Rectifier_BuildFloatMaps(camera, plain.pair()));
  BuildCorrectedFloatMaps(kCorrection, camera.model, corrected.pair());
  const RemapTableSet plain_tables = Tables(), corrected_tables = Tables();
  Rectifier_BuildMaps(camera, plain_tables);
  BuildCorrectedRemapMaps(kCorrection, camera.model, {kGray, 256}, corrected_tables, RemapMode::kBilinear);
  ForEachPixel(kOutput, [&](int x, int y) {
    EXPECT_LT(Length(plain.at(x, y) - TruePosition(x, y)), 0.005) << x << " " << y;
    EXPECT_LT(Length(corrected.at(x, y) - TrueCorrectedPosition(x, y)), 0.005) << x << " " << y;
    EXPECT_LT(Length(Decode(plain_tables, x, y, 200) - TruePosition(x, y)), 0.03) << x << " " << y;
    EXPECT_LT(Length(Decode(corrected_tables, x, y, 256) - TrueCorrectedPosition(x, y)), 0.03)
        << x << " " << y;
  });
}

TEST(Maps, IndexOnlyTablesAddressTheChromaOfEachFormat) {
  for (const PixelFormat format : {kNv21, kYv12}) {
    const RemapTableSet tables = Tables();
    const Maps maps;
    BuildCorrectedFloatMaps(kCorrection, AuxCamera().model, maps.pair());
    BuildCorrectedRemapMaps(kCorrection, AuxCamera().model, {format, 256, 300}, tables, RemapMode::kBox);
    EXPECT_THAT(test::Samples(tables.weights.view()), Each(0));
    ForEachPixel(kOutput, [&](int x, int y) {
      const uint32_t column = maps.at(x, y).x, row = maps.at(x, y).y;
      EXPECT_EQ(tables.index.view().at(x, y), row * 256 + column);
      // Chroma has half the rows. At column 51 and row 21 both formats start from 10 * 300; kNv21
      // adds 50, the start of an interleaved pair, and kYv12 adds 25 in its own plane.
      EXPECT_EQ(tables.chroma.view().at(x, y), row / 2 * 300 + (format == kYv12 ? column / 2 : column & ~1));
    });
  }
}

TEST(Maps, GroupsTruncateTheWeightsAndTheTailRoundsThem) {
  // Zero focal lengths send every pixel to the same spot, 31.75 / 128 past column 5. The first
  // four pixels form a group and cut this to 31; the fifth is tail and rounds to 32. The upper
  // left weight takes the rest of 128.
  const CameraModel camera = {.intrinsics = {0, 0, 5 + 31.75f / 128, 2}, .source_size = kFrame};
  const RemapTableSet tables = Tables({5, 1});
  ASSERT_TRUE(BuildRemapMaps(camera, {kGray, 200}, tables));
  EXPECT_EQ(tables.weights.view().at(3, 0), 97u << 24 | 31 << 16);
  EXPECT_EQ(tables.weights.view().at(4, 0), 96u << 24 | 32 << 16);
  EXPECT_FALSE(BuildRemapMaps(camera, {kGray, 200}, RemapTableSet()));
}

TEST(Maps, NanLandsOnTheNearMargin) {
  const RemapTableSet tables = Tables();
  BuildRemapMaps({.intrinsics = {NAN, NAN}, .source_size = kFrame}, {kGray, 200}, tables);
  // Index 201 is column 1 of row 1, the lower limit of the clamp, with the full weight on that
  // pixel.
  EXPECT_THAT(test::Samples(tables.index.view()), Each(201));
  EXPECT_THAT(test::Samples(tables.weights.view()), Each(128u << 24));
}

TEST(Maps, InversionAveragesTheVotes) {
  const ImageSize size = {11, 9};
  const Maps forward(size);
  const RemapTableSet tables = Tables(size);
  ForEachPixel(size, [&](int x, int y) {
    forward.x.view().at(x, y) = x;
    forward.y.view().at(x, y) = y;
  });
  ASSERT_TRUE(FloatMaps_Invert({}, {forward.pair(), &tables}));
  // Under an identity map a pixel averages the votes of its own and the preceding column and row,
  // hence the half: (5, 4) reads from (4.5, 3.5).
  ForEachPixel(size, [&](int x, int y) {
    EXPECT_EQ(Decode(tables, x, y, 11),
              (Point2f{std::clamp(x - 0.5f, 1.0f, 7.5f), std::clamp(y - 0.5f, 1.0f, 5.5f)}));
  });

  FillPlane(forward.x.view(), 4);
  FillPlane(forward.y.view(), 3);
  ASSERT_TRUE(FloatMap_Invert(forward.pair(), tables));
  // All 99 votes now fall around (4, 3), and their average is the middle of the map, (5, 4). One
  // column further no vote arrives, and the entry falls back to the margin.
  EXPECT_EQ(Decode(tables, 5, 4, 11), (Point2f{5, 4}));
  EXPECT_EQ(Decode(tables, 6, 4, 11), (Point2f{1, 1}));
}

TEST(RadialTable, InterpolatesAndExtendsTheProfile) {
  std::vector<float> table(600);
  RadialTable_Build({0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 14}, table,
                    {384, 512});  // entry k * k is at radius k / 20
  // The profile holds percentages 0.1 of radius apart. Entry 17 * 17 is halfway between 8 and 10,
  // so 9. Past the end the last slope of 4 goes on: 23 * 23 lies 1.5 steps out, giving 14 + 6 =
  // 20.
  for (const auto& [k, percent] : {std::pair{0, 0.0}, {3, 1.5}, {17, 9}, {19, 12}, {23, 20}}) {
    EXPECT_NEAR(table[k * k], 1 + percent / 100, 1e-6) << k;
  }
  EXPECT_EQ(table.back(), 1);
  EXPECT_EQ(RadialTable_Extent(Mat3F_Identity(), {11, 5}, {1, -20}, 2, 3), 21 * 21 + 20 * 20 + 110);
}

TEST(Maps, AMeasuredLensReplacesThePolynomial) {
  RectifierLens lens = {.center_x = 110, .center_y = 80};
  lens.profile.fill(-10);
  RectifiedCamera ideal = AuxCamera();
  ideal.model.distortion = {};
  const Maps undistorted, measured, blended;
  BuildCorrectedFloatMaps(kCorrection, ideal.model, undistorted.pair());
  FloatMapOut out = {measured.x.view().data, measured.y.view().data};
  ASSERT_TRUE(Rectifier_BuildEstimateMaps(AuxCamera(&lens), kCorrection, {}, kOutput, RemapMode::kBox,
                                          {.maps = &out}));
  for (const auto& [x, y] : {std::pair{25, 18}, {8, 10}, {42, 25}}) {
    const Point2f center = {110, 80};
    // A flat profile of -10 percent pulls each position a tenth of the way towards the lens
    // centre, which is not the principal point: column 130 would become 128.
    EXPECT_LT(Length(measured.at(x, y) - center - (undistorted.at(x, y) - center) * 0.9f), 0.005);
  }

  // Without the flag the profile counts only at the rim. The polynomial's tangential terms are lost.
  lens.center_x = 0;
  RectifiedCamera radial = AuxCamera();
  radial.model.distortion.tangential = {};
  // From here on this map holds the radial polynomial as the reference. Pixel (40, 24) lies at
  // radius 0.40 and must stay close to it; (47, 30), at 0.62, is in reach of the profile.
  BuildFloatMaps(radial.model, undistorted.pair());
  ASSERT_TRUE(Rectifier_BuildFloatMaps(AuxCamera(&lens, 0), blended.pair()));
  EXPECT_LT(Length(blended.at(40, 24) - undistorted.at(40, 24)), 0.3);
  EXPECT_GT(Length(blended.at(47, 30) - undistorted.at(47, 30)), 5);
}

}  // namespace
}  // namespace zeltora
