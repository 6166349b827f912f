#include "runner/instance_decoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "runner/suppression.h"

namespace zeltora {
namespace {

using testing::ElementsAre;
using testing::FloatNear;
using testing::Pointwise;
using Floats = std::vector<float>;

// 4 x 4 cells with three classes.
class Grid {
 public:
  // The mask is `certainty` over a run of pixels and 1 - certainty elsewhere.
  void Put(size_t cell, size_t category, float score, size_t first, size_t length, float certainty = 1) {
    scores_[category * kCells + cell] = score;
    std::fill_n(&masks_[cell * kPixels], kPixels, 1 - certainty);
    std::fill_n(&masks_[cell * kPixels + first], length, certainty);
  }

  DecodedInstances Decode(const InstanceDecoding& options = {}) const {
    return ModelRunner_DecodeInstances({masks_.data(), scores_.data(), kPixels, 4, 3}, options);
  }

 private:
  static constexpr size_t kCells = 16;
  static constexpr size_t kPixels = 2001;

  Floats scores_ = Floats(3 * kCells);
  Floats masks_ = Floats(kCells * kPixels);
};

TEST(DecodeInstances, KeepsConfidentDistinctObjectsBestFirst) {
  Grid grid;
  EXPECT_TRUE(grid.Decode().cells.empty());
  grid.Put(0, 0, 1.0f, 0, 100);     // background
  grid.Put(1, 1, 0.55f, 100, 100);  // not confident
  grid.Put(2, 1, 1.0f, 200, 2);     // tiny
  grid.Put(3, 1, 0.6f, 200, 3);
  grid.Put(4, 1, 0.8f, 300, 100);  // a duplicate of the next
  grid.Put(5, 1, 0.9f, 300, 100);
  grid.Put(6, 2, 0.7f, 300, 100);         // the same pixels, but another class
  grid.Put(7, 1, 1.0f, 500, 100, 0.8f);   // too undecided: 0.8 * 0.36 + 0.2
  grid.Put(8, 1, 1.0f, 700, 100, 0.95f);  // ranks last: 0.8 * 0.81 + 0.2
  for (const Suppression suppression : {Suppression::kSoft, Suppression::kMatrix}) {
    const DecodedInstances found = grid.Decode({.suppression = suppression});
    EXPECT_THAT(found.cells, ElementsAre(5, 6, 3, 8));
    EXPECT_THAT(found.classes, ElementsAre(1, 2, 1, 1));
  }
  EXPECT_THAT(grid.Decode({.candidate_limit = 2}).cells, ElementsAre(5));
}

TEST(DecodeInstances, ReturnsTheTenBestWithTiesInOrder) {
  Grid grid;
  for (size_t cell = 0; cell < 16; ++cell) grid.Put(cell, 1, cell == 13 ? 0.9f : 0.8f, 100 * cell, 50);
  EXPECT_THAT(grid.Decode().cells, ElementsAre(13, 0, 1, 2, 3, 4, 5, 6, 7, 8));
}

// The second overlaps the first and the third by a third each; the fourth copies the first, and so does the
// fifth, which has another class.
const std::vector<uint32_t> kMasks = {1, 1, 0, 0, 0,  //
                                      0, 1, 0, 0, 1,  //
                                      0, 0, 1, 0, 1,  //
                                      1, 1, 0, 0, 0,  //
                                      1, 1, 0, 0, 0};
constexpr int32_t kClasses[] = {1, 1, 1, 1, 2};
const float kThird = std::exp(-2.0f / 9);
const float kWhole = std::exp(-2.0f);

TEST(Suppression, SoftDecaysByEveryEarlierPick) {
  Floats scores = {1, 0.9f, 0.5f, 0.8f, 0.4f};
  ModelRunner_SoftNms(scores, kClasses, {kMasks, 5}, 0.5f);
  EXPECT_THAT(scores, Pointwise(FloatNear(1e-6f),
                                Floats{1, 0.9f * kThird, 0.5f * kThird, 0.8f * kWhole * kThird, 0.4f}));

  Floats undefined = {NAN, NAN, NAN, 1, NAN};
  ModelRunner_SoftNms(undefined, kClasses, {kMasks, 5}, 0.5f);
  EXPECT_EQ(undefined[3], 1);
}

TEST(Suppression, MatrixSparesWhatOnlyASuppressedMaskOverlaps) {
  Floats gaussian(5, 1);
  ModelRunner_MatrixNms(gaussian, kClasses, {kMasks, 5}, DecayKernel::kGaussian, 0.5f);
  EXPECT_THAT(gaussian, Pointwise(FloatNear(1e-6f), Floats{1, kThird, 1, kWhole, 1}));

  Floats linear(5, 1);  // the fourth is fully compensated, which divides by zero
  ModelRunner_MatrixNms(linear, kClasses, {kMasks, 5}, DecayKernel::kLinear, 0.5f);
  EXPECT_THAT(linear, Pointwise(FloatNear(1e-6f), Floats{1, 2.0f / 3, 1, 0, 1}));
}

TEST(Suppression, TransposesInPlace) {
  // In the last, position times rows passes 32 bits.
  for (const auto& [rows, columns] : {std::pair<size_t, size_t>{0, 3}, {1, 2}, {2, 3}, {7, 7}, {50000, 2}}) {
    std::vector<uint32_t> matrix(rows * columns);
    std::iota(matrix.begin(), matrix.end(), 0);
    TransposeInPlaceA(matrix.data(), rows, columns);
    for (size_t i = 0; i < matrix.size(); ++i) ASSERT_EQ(matrix[i], i % rows * columns + i / rows) << rows;
  }
}

TEST(Argsort, IsStableInBothDirections) {
  const Floats scores = {2, NAN, 1, 3, 2};
  EXPECT_THAT(ArgsortDescending(scores), ElementsAre(3, 0, 4, 2, 1));
  EXPECT_THAT(ArgsortDescending(scores, false), ElementsAre(2, 0, 4, 3, 1));
}

}  // namespace
}  // namespace zeltora
