/*
 * Checks the reference convolution against results worked out by hand, then against an algebraic
 * identity that needs no expected numbers. The hand-made cases cover padding, bias, activation and
 * quantised input.
 */
#include "support/nn/conv_reference.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zeltora::test {
namespace {

using nn::ConvPadType;
using nn::writer::ConvOptions;
using nn::writer::PerChannel;

TEST(ConvReference, WorkedExamples) {
  const Dense<float> row({.w = 3}, {1, 2, 3});
  // With weights 100, 10 and 1, each output spells its window in decimal digits. Reflect padding
  // turns 1 2 3 into 3 2 1 2 3 2, hence 321, 212, 123, 232.
  const Dense<float> digits({.w = 3}, {100, 10, 1});
  const auto bordered = [&](ConvPadType type) {
    return ReferenceConv(row, digits,
                         ConvOptions{.pads = {.left = 2, .right = 1}, .pad_type = type, .pad_value = 9})
        .values;
  };
  EXPECT_EQ(bordered(ConvPadType::kConstant), (std::vector<float>{991, 912, 123, 239}));
  EXPECT_EQ(bordered(ConvPadType::kReflect), (std::vector<float>{321, 212, 123, 232}));
  EXPECT_EQ(bordered(ConvPadType::kSymmetric), (std::vector<float>{211, 112, 123, 233}));
  EXPECT_EQ(bordered(ConvPadType::kReplicate), (std::vector<float>{111, 112, 123, 233}));

  const Dense<float> column({.d = 4}, {1, 2, 3, 4});
  // Four inputs at stride 2 give two outputs, with one zero padded at the end. The windows give
  // 123 - 200 = -77, which the slope doubles to -154, and 340 - 200 = 140, which stays.
  const ConvOptions same = {.stride = 2,
                            .pad_mode = nn::PadMode::kSame,
                            .bias = PerChannel<float>({-200}),
                            .activation = nn::FusedActivation::kPrelu,
                            .slopes = PerChannel<float>({2})};
  EXPECT_EQ(ReferenceConv(column, {{.d = 3}, digits.values}, {same, ConvKind::k3d}).values,
            (std::vector<float>{-154, 140}));

  // Less their zero points, the inputs are 2 and -3 and the weights 3 and -1. Padding counts as
  // real zero: -2 + 1 = -1, halved and moved by 50, rounds to 50. The second is 6 + 3 + 1 = 10,
  // giving 55.
  const ConvOptions quantized = {.pads = {.left = 1}, .bias = PerChannel<int32_t>({1}), .output = {2, 50}};
  EXPECT_EQ(ReferenceConv({{.w = 2}, {12, 7}}, {1, 10}, {{.w = 2}, {8, 4}}, {1, 5}, quantized).values,
            (std::vector<uint8_t>{50, 55}));
}

TEST(ConvReference, TheTransposedConvolutionIsTheAdjoint) {
  Random random;
  const ConvOptions options = {.stride = {2, 3}, .dilation = {2, 1}, .pads = {1, 2, 0, 1}, .group = 2};
  const Dense<float> x = SmallInts(random, {2, 4, 8, 9}), weights = SmallInts(random, {6, 2, 3, 2});
  Dense<float> swapped({4, 3, 3, 2});
  ForEachIndex(weights.dims, [&](int out, int in, int, int y, int k) {
    // Exchanges input and output channels within each of the two groups: output 4, input 1 becomes
    // output 3, input 1.
    swapped.at(out / 3 * 2 + in, out % 3, y, k) = weights.at(out, in, y, k);
  });

  const Dense<float> forward = ReferenceConv(x, weights, options);
  const Dense<float> y = SmallInts(random, forward.dims);
  // The extra {0, 1} restores a column that the stride drops: width 9 gives 4 columns, which alone
  // lead back to 3 * 3 + 2 - 3 = 8.
  const Dense<float> backward = ReferenceConv(y, swapped, {options, ConvKind::kTransposed, {0, 1}});
  ASSERT_EQ(backward.dims, x.dims);
  // The inner product of y with the forward result must equal that of x with the backward result.
  // Small integers keep the sums exact, so no tolerance is needed.
  EXPECT_EQ(std::inner_product(y.values.begin(), y.values.end(), forward.values.begin(), 0.0),
            std::inner_product(x.values.begin(), x.values.end(), backward.values.begin(), 0.0));
}

}  // namespace
}  // namespace zeltora::test
