// The bilateral solve with its grid and sparse matrices, and the edge-aware smoothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stereo/bilateral_grid.h"
#include "stereo/bilateral_solve.h"
#include "stereo/edge_aware_smooth.h"
#include "support/faults.h"
#include "support/test_image.h"

namespace zeltora {
namespace {

using test::Samples;
using test::TestPlane;
using testing::Each;
using testing::ElementsAre;

// Checks the refinement steps against results worked out by hand or by a slow reference. Matrix
// lends its vectors through view(), both for literal matrices and as the storage that Grid has the
// builder fill. For n rows the arrays hold n diagonal values, a spare slot, then the off-diagonal
// entries; the first n + 1 indices bound the rows and the rest are columns. Grid::Neighbours reads
// rows back by that rule, and NaiveMeans supplies the expected smoothing.
struct Matrix {
  SparseMsrMatrix view() { return {value.data(), index.data()}; }

  std::vector<float> value;
  std::vector<int32_t> index;
};

TEST(SparseMatrix, SumKeepsTheOrderOfColumnsAndMergesThem) {
  Matrix a{{1, 2, 3, 0, 10, 20}, {4, 5, 5, 6, 2, 0}};
  Matrix b{{4, 5, 6, 0, 1, -10, 7}, {4, 6, 7, 7, 1, 2, 0}};
  Matrix sum{std::vector<float>(8), std::vector<int32_t>(8)};
  // In row 0, a has 10 in column 2 and b has 1 in column 1 and -10 in column 2. The sum keeps a's
  // column first and stores 10 - 10 as an explicit zero. Only with the merge do the entries fit
  // the eight places.
  ASSERT_TRUE(SparseMsr_Add(sum.view(), a.view(), b.view()));
  EXPECT_THAT(sum.index, ElementsAre(4, 6, 7, 8, 2, 1, 0, 0));
  EXPECT_THAT(sum.value, ElementsAre(5, 7, 9, 0, 0, 1, 7, 20));
}

TEST(SparseMatrix, SolvesAnUnsymmetricSystemAndGivesUpOnASingularOne) {
  // 4 3 0 / -1 3 2 / 5 0 6, which conjugate gradients without the transpose would not solve.
  Matrix a{{4, 3, 6, 0, 3, -1, 2, 5}, {4, 5, 7, 8, 1, 0, 2, 0}};
  std::vector<float> x(3);
  ASSERT_TRUE(SparseMsr_SolveBiCG({}, x, a.view(), std::vector<float>{-20, -10, 230}));
  EXPECT_THAT(x, testing::Pointwise(testing::FloatNear(0.01f), {10, -20, 30}));

  // Both rows read x0 + x1, which cannot be 100 and -100 at once.
  Matrix singular{{1, 1, 0, 1, 1}, {3, 4, 5, 1, 0}};
  x = {0, 0};
  EXPECT_FALSE(SparseMsr_SolveBiCG({}, x, singular.view(), std::vector<float>{100, -100}));
}

// Members initialise in declaration order, so labels must stay before blur, and both before
// vertices. The guide has three bytes a pixel, hence width / 3. vertices holds a count or the
// builder's refusal.
struct Grid {
  explicit Grid(Plane<const uint8_t> guide)
      : labels(guide.width / 3 * guide.height),
        blur{std::vector<float>(3 * labels.size()), std::vector<int32_t>(3 * labels.size())},
        vertices(BilateralGrid_Build(
            {}, blur.view(), {labels.data(), guide.width / 3, guide.height, guide.width / 3}, guide)) {}

  std::vector<int32_t> Neighbours(int v) const {
    return {&blur.index[blur.index[v]], &blur.index[blur.index[v + 1]]};
  }

  std::vector<int32_t> labels;
  Matrix blur;
  int vertices;
};

TEST(BilateralGrid, JoinsNearColoursOfABlockAndEqualColoursOfNeighbours) {
  const TestPlane guide(3 * 5, 5, 2);
  FillPlane(guide.view(), 100);
  guide.view().at(3 * 1 + 1, 0) = 108;  // one level up
  guide.view().at(3 * 2 + 2, 0) = 120;  // three levels up
  guide.view().at(3 * 3, 0) = 103;      // the same level
  guide.view().at(3 * 0 + 1, 4) = 108;
  const Grid grid(guide.view());
  ASSERT_EQ(grid.vertices, 7);
  EXPECT_THAT(grid.labels,
              ElementsAre(0, 1, 2, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 4, 5, 5, 5, 6));
  // Vertex 0 joins 1, one level away in its own 4 x 4 block, and its equals 3 to the right and 5
  // below. Vertex 2 is three levels off and has no equal next door, so it joins nothing.
  const std::vector<std::vector<int32_t>> expected = {{1, 3, 5}, {0, 4},    {},    {0, 6},
                                                      {5, 1},    {4, 0, 6}, {3, 5}};
  for (int v = 0; v < 7; ++v) EXPECT_EQ(grid.Neighbours(v), expected[v]) << v;
  // Seven diagonals and the spare slot put the first join at value 8; value 6 is the last vertex's
  // diagonal.
  EXPECT_EQ(grid.blur.value[6], 10);
  EXPECT_EQ(grid.blur.value[8], 1);
}

TEST(BilateralGrid, GrowsItsBlocksWithTheImageAndRefusesTooManyEdges) {
  // Blocks of 4 pixels give 90 x 68 vertices, one for each; a 271st row doubles the side to 8,
  // giving 45 x 34.
  EXPECT_EQ(Grid(TestPlane(3 * 360, 270).view()).vertices, 90 * 68);
  EXPECT_EQ(Grid(TestPlane(3 * 360, 271).view()).vertices, 45 * 34);

  // Joins inside the 16 blocks make 16 * 48 = 768 entries and those between blocks 768 more, while
  // blur has room for 3 * 256 = 768 in all.
  const TestPlane lattice(3 * 16, 16);  // every pixel is a vertex with many neighbours
  for (int i = 0; i < 256; ++i)
    std::ranges::copy(std::array{i % 4 * 8, i / 16 % 4 * 8, 0}, lattice.view().data + 3 * i);
  EXPECT_EQ(Grid(lattice.view()).vertices, kGridTooDense);
}

TEST(BilateralSolve, MovesADoubtfulEdgeToThatOfTheColours) {
  constexpr int kWidth = 40, kHeight = 24;
  const TestPlane guide(3 * kWidth, kHeight), map(kWidth, kHeight);
  FillPlane(guide.view(), 30);
  FillPlane(guide.view().Window(0, 0, 3 * 18, kHeight), 200);
  std::vector<float> weights(kWidth * kHeight, 0.88536f);
  const Plane<float> confidence{weights.data(), kWidth, kHeight, kWidth};
  FillPlane(confidence.Window(18, 0, 8, kHeight), 0.001f);

  const test::HostMemWatch watch;
  const int failures = test::FailEachAllocationInTurn([&] {
    // Each run needs a fresh map, since the one before may have solved it. Column 20 lies in the
    // doubtful strip, so 100 there means that the solve gave up, and it must then have changed
    // nothing.
    FillPlane(map.view(), 220);
    FillPlane(map.view().Window(0, 0, 26, kHeight), 100);
    const std::vector<uint8_t> before = Samples(map.view());
    Depth_BilateralSolve({}, guide.view(), map.view(), confidence);
    if (map.view().at(20, 0) == 100) {
      EXPECT_EQ(Samples(map.view()), before);
    }
  });
  EXPECT_GT(failures, 2);
  EXPECT_EQ(watch.live_blocks(), 0);
  EXPECT_THAT(Samples(map.view().Window(0, 0, 18, kHeight)), Each(testing::AnyOf(99, 100)));
  EXPECT_THAT(Samples(map.view().Window(18, 0, 22, kHeight)),
              Each(testing::AllOf(testing::Gt(215), testing::Lt(225))));
}

// Replaces each value of a line by the mean of those within `radius` of it, as measured on `original`.
void NaiveMeans(const uint8_t* original, uint8_t* line, int length, int step, int radius) {
  std::vector<int> distance = {0}, means;
  for (int i = 1; i < length; ++i) {
    distance.push_back(distance.back() + 1 + 7 * std::abs(original[i * step] - original[(i - 1) * step]));
  }
  for (const int here : distance) {
    int sum = 0, count = 0;
    for (int j = 0; j < length; ++j) {
      // The window is half open. It holds at least the pixel itself, so count is never zero. A
      // step of 9 between neighbours makes them 64 apart, inside radius 93 but outside 46.
      if (here - radius <= distance[j] && distance[j] < here + radius) sum += line[j * step], ++count;
    }
    // The reciprocal is truncated, as is the product: three values of 100 give 300 * 10922 >> 15 =
    // 99. Means wait in their own vector because later windows still read the line.
    means.push_back(sum * (32768 / count) >> 15);
  }
  for (int i = 0; i < length; ++i) line[i * step] = means[i];
}

TEST(EdgeAwareSmooth, AveragesWithinADistanceThatEdgesLengthen) {
  constexpr int kWidth = 70, kHeight = 33;
  std::vector<uint8_t> original = test::Random().Ints<uint8_t>(kWidth * kHeight, 100, 103);
  for (int i = 0; i < kWidth * kHeight; ++i) original[i] += (i % kWidth > 40) * 9 + (i / kWidth > 20) * 100;
  std::vector<uint8_t> expected = original, map = original;
  for (const int radius : {93, 46}) {
    for (int y = 0; y < kHeight; ++y)
      NaiveMeans(&original[y * kWidth], &expected[y * kWidth], kWidth, 1, radius);
    for (int x = 0; x < kWidth; ++x) NaiveMeans(&original[x], &expected[x], kHeight, kWidth, radius);
  }
  Depth_EdgeAwareSmooth({}, {map.data(), kWidth, kHeight, kWidth}, 2, 60, 8);
  EXPECT_EQ(map, expected);
}

TEST(EdgeAwareSmooth, LowersAConstantMapByTruncation) {
  for (const auto& [before, after] : {std::pair{255, 251}, {80, 76}}) {
    const TestPlane map(250, 188, 3);
    FillPlane(map.view(), before);
    Depth_EdgeAwareSmooth({}, map.view(), 2, 60, 8);
    // At the centre, radius 93 covers 186 pixels and 186 * (32768 / 186) is 32736, just short of
    // 32768, so a mean loses one. Rows and columns at two radii make four losses, 255 to 251.
    EXPECT_EQ(map.view().at(125, 94), after);
  }
}

}  // namespace
}  // namespace zeltora
