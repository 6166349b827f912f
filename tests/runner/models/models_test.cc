// The compiled-in models on the OpenCL device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "importer/segmentation_net.h"
#include "runner/decode.h"
#include "runner/model_runner.h"
#include "support/faults.h"
#include "support/photograph.h"
#include "support/segmentation/source_network.h"

namespace zeltora {
namespace {

using Bytes = std::vector<uint8_t>;
using test::TestImage;

// Ties the id the runner knows to the variant that supplies the side length and mask prior
// expected of it.
struct ModelCase {
  int32_t id;
  importer::SegmentationVariant variant;
};

// The picture that a turn by `degrees` makes upright.
TestImage TurnedBack(const TestImage& square, int degrees) {
  TestImage turned(kRgb24, square->width, square->height);
  for (int y = 0; y < square->height; ++y) {
    for (int x = 0; x < square->width; ++x) {
      std::pair from = {x, y};
      // Each round looks up the source of a quarter turn counter-clockwise: at side 512 and 90
      // degrees, (0, 0) is read from (511, 0), the top right corner. Width serves for both axes,
      // so the picture must be square.
      for (int turn = 0; turn < degrees; turn += 90) from = {square->width - 1 - from.second, from.first};
      std::copy_n(&square.plane(0).at(3 * from.first, from.second), 3, &turned.plane(0).at(3 * x, y));
    }
  }
  return turned;
}

class CompiledModel : public testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override { ASSERT_EQ(ModelRunner_Create(nullptr, GetParam().id, &instance_), kOk); }

  void TearDown() override {
    // The instance has to go before the blocks are counted. The watch is a fixture member, so it
    // already exists when SetUp creates the instance.
    ModelRunner_Destroy(&instance_);
    EXPECT_EQ(memory_.live_blocks(), 0);
  }

  // Checks with EXPECT because gtest's fatal assertions need a function that returns void.
  Bytes Prepare(const TestImage& frame, int degrees = 0) {
    Bytes input(3 * pixels_);
    EXPECT_EQ(
        ModelRunner_SetInput(instance_, frame.get(), nullptr, degrees, input.data(), ResampleMode::kBilinear),
        kOk);
    return input;
  }

  const test::HostMemWatch memory_;
  const int side_ = GetParam().variant.side;
  // Computed from side_, which must therefore be declared first.
  const size_t pixels_ = side_ * side_;
  const TestImage astronaut_ = test::LoadPhotograph("astronaut.png");
  // Has to start null, since Create rejects a slot that is in use.
  ModelInstance* instance_ = nullptr;
};

TEST_P(CompiledModel, OutlinesThePersonWhicheverWayTheCameraIsHeld) {
  uint32_t columns = 0, rows = 0, channels = 0;
  ASSERT_EQ(ModelRunner_GetSizes(instance_, &columns, &rows, &channels), kOk);
  ASSERT_EQ(std::tuple(columns, rows, channels), std::tuple(side_, side_, 2));

  // In the photograph's 512 x 512 pixels.
  const struct {
    const char* what;
    int x, y, label;
  } places[] = {{"face", 225, 120, 1}, {"chest", 200, 330, 1}, {"arm", 60, 380, 1},
                {"flag", 40, 80, 0},   {"wall", 330, 40, 0},   {"shuttle", 440, 120, 0}};
  for (const int degrees : {0, 90, 180, 270}) {
    // The picture is turned one way and SetInput turns it back, so the same places and labels hold
    // for all four angles.
    const Bytes input = Prepare(test::FromRgb(*TurnedBack(astronaut_, degrees), kNv21, 16), degrees);
    Bytes labels(pixels_);
    // Without this, the result for the previous angle would influence this run, as the next test
    // shows.
    ASSERT_EQ(ModelRunner_ClearMask(instance_), kOk);
    ASSERT_EQ(ModelRunner_Run(instance_, input.data(), labels.data()), kOk);
    EXPECT_NEAR(static_cast<double>(std::ranges::count(labels, 1)) / static_cast<double>(pixels_), 0.54, 0.03)
        << degrees;
    // Scales to the mask in whole numbers, and the row must be rounded down before it is
    // multiplied by the side. With a side of 256 the face falls in row 60, column 112, at index 60
    // * 256 + 112 = 15472.
    for (const auto& place : places)
      EXPECT_EQ(labels[place.y * side_ / 512 * side_ + place.x * side_ / 512], place.label)
          << place.what << " at " << degrees;
  }
}

TEST_P(CompiledModel, ScoresAsTheSourceNetworkDoesAndLeansOnItsLastResult) {
  const Bytes input = Prepare(astronaut_);
  // The reference gets the same prepared bytes, so differences in resampling cannot enter the
  // comparison.
  const std::vector<float> logits =
      test::NaiveLogits(importer::ParseSourceModel(test::SourceModelFile()), input, side_);
  // Two planes one after the other: background scores, then person scores from pixels_ on.
  std::vector<float> first(2 * pixels_);
  std::vector<float> second(2 * pixels_);
  ASSERT_EQ(ModelRunner_RunAndDecode(*instance_, input.data(), first.data()), kOk);
  // Same input again without clearing, so a change can come just from the remembered result.
  ASSERT_EQ(ModelRunner_RunAndDecode(*instance_, input.data(), second.data()), kOk);
  for (size_t i = 0; i < pixels_; ++i) {
    const float person = first[pixels_ + i];
    // With the background fixed at 0, the sign of the person score tells which class leads.
    ASSERT_EQ(first[i], 0) << i;
    ASSERT_NEAR(person, logits[i], 2e-3) << i;
    // Where the first run scored 0 or more, the second adds the mask prior; a negative score stays
    // as it was.
    ASSERT_NEAR(second[pixels_ + i] - person, person >= 0 ? GetParam().variant.mask_prior : 0, 1e-4) << i;
  }
}

// The prefix is left empty and the id becomes the suffix, so test names end in /28 or /35.
INSTANTIATE_TEST_SUITE_P(, CompiledModel,
                         testing::Values(ModelCase{28, importer::kModel28},
                                         ModelCase{35, importer::kModel35}),
                         [](const auto& test) { return std::to_string(test.param.id); });

}  // namespace
}  // namespace zeltora
