/*
 * Tests the activation kernels on stacks of float and byte planes against references computed
 * value by value. The float tests cover in-place runs over padded planes, copies between different
 * pitches, and failures that must log a message and leave the data alone. The byte test recomputes
 * each result in floating point, with separate factors above and below the input zero point.
 */
#include "nn/cpu/common/activation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "planes.h"
#include "support/nn/conv_reference.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using test::Planes;
using testing::HasSubstr;

TEST(FusedActivation, CoversEachChannelsWholePitch) {
  constexpr float kSlopes[] = {0.25f, 2};
  test::Random random;
  for (const FusedActivation code :
       {FusedActivation::kRelu, FusedActivation::kRelu6, FusedActivation::kPrelu}) {
    for (const int pitch : {3, 4, 16, 39}) {
      // The planes are only two values wide, yet all `pitch` values of both channels are filled
      // and compared, so the padding has to be activated as well.
      std::vector<float> data = random.Floats(2 * pitch, -9, 9);
      std::vector<float> expected;
      for (int k = 0; k < 2 * pitch; ++k)
        expected.push_back(test::Activate(data[k], code, kSlopes[k / pitch]));
      ASSERT_EQ(mf_Kivo_Neon_Relu_For_NonReluOp_FL({data.data(), 2, 1, 2, 2, pitch}, kSlopes, code),
                KivoStatus::kOk);
      EXPECT_EQ(data, expected);
    }
  }
}

TEST(FusedActivation, OneSlopeServesEveryChannelOfAnotherPitch) {
  // The input pitch of 4 puts channel 1 at index 4, and the two -9 are padding that must not reach
  // the output, whose pitch is 2.
  const float input[] = {-1, 2, -9, -9, -4, 5}, slope = 0.5f;
  std::vector<float> output(4);
  ASSERT_EQ(mf_Kivo_Relu_Neon_FL(
                {{input, 2, 1, 2, 2, 4}, {output.data(), 2, 1, 2, 2, 2}, ActivationMode::kPrelu, &slope, 1}),
            KivoStatus::kOk);
  EXPECT_EQ(output, (std::vector<float>{-0.5f, 2, -2, 5}));
}

TEST(FusedActivation, AFailureIsLoggedAndChangesNothing) {
  float data[] = {-1, -2, -3};
  const PlaneStack<float> item = {data, 3, 1, 1, 1, 1};
  // Runs one failing call, checks its status and returns what it printed, so each expectation
  // below looks at its own message only.
  const auto log_of = [](auto call) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(), KivoStatus::kBadArgument);
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_THAT(
      log_of([&] { return mf_Kivo_Neon_Relu_For_NonReluOp_FL(item, data, FusedActivation{4}); }),
      testing::MatchesRegex("mf_Kivo_Neon_Relu_For_NonReluOp_FL@[0-9]+: Error: Unsupported relu\\(4\\).\n"));
  EXPECT_THAT(
      log_of([&] { return mf_Kivo_Neon_Relu_For_NonReluOp_FL(item, nullptr, FusedActivation::kPrelu); }),
      testing::ContainsRegex("pfSlopeBuf: .*Error: mf_Kivo_Relu_Neon_FL\\(3\\)"));
  EXPECT_THAT(log_of([&] {
                return mf_Kivo_Relu_Neon_FL({item, item, ActivationMode::kPrelu, data, 2});
              }),
              HasSubstr("iSlopeNum: 2, iInpImgChnl: 3, iSlopeNum: 2 \n"));
  EXPECT_THAT(log_of([&] {
                return mf_Kivo_Relu_Neon_FL({item, item.Channels(0, 2)});
              }),
              HasSubstr("iInpImgChnl: 3, iOutImgChnl: 2\n"));
  EXPECT_THAT(data, testing::ElementsAre(-1, -2, -3));
}

TEST(QuantRelu, RescalesEachSideOfTheZeroPointWithoutWrapping) {
  constexpr int kInputZero = 40, kOutputZero = 30, kShift = 30;
  // Over 2^30 these are 0.375 and -1.25, so with PReLU channel 1 turns inputs below the zero point
  // into outputs above it.
  constexpr int32_t kSlopes[] = {3 << 27, -(5 << 28)};
  Planes<uint8_t> input(2, 7, 37, 3), output(2, 7, 37, 11), expected(2, 7, 37, 11);
  // 7 * 37 = 259 positions run through every byte value at least once.
  input.Fill([](int, int y, int x) { return (y * 37 + x) % 256; });
  for (const ActivationMode mode : {ActivationMode::kRelu, ActivationMode::kPrelu}) {
    for (const float ratio : {0.375f, 1.0f, 1.75f, 4.0f}) {
      const bool prelu = mode == ActivationMode::kPrelu;
      // The multiplier below is a quarter of the ratio, which keeps it at 2^30 for a ratio of 4.
      // PReLU applies it as it stands, ReLU the full ratio: with 1.75, byte 255 gives 215 * 0.4375
      // + 30, so 124, under PReLU but saturates at 255 under ReLU.
      const double above = prelu ? ratio / 4 : ratio;
      expected.Fill([&](int c, int y, int x) {
        const int q = input.stack.row(c, y)[x] - kInputZero;
        const double factor = q >= 0 ? above : prelu ? std::ldexp(kSlopes[c], -kShift) : 0;
        // Halves round upwards, also below zero: -1.5 becomes -1.
        return std::clamp(std::floor(q * factor + 0.5) + kOutputZero, 0.0, 255.0);
      });
      const auto multiplier = static_cast<int32_t>(std::ldexp(ratio / 4, kShift));
      ASSERT_EQ(mf_Kivo_Relu_Neon_Quant({input.stack, output.stack, ratio, kInputZero, 1, kOutputZero, mode,
                                         kSlopes, kShift, multiplier}),
                KivoStatus::kOk);
      EXPECT_EQ(output.elements, expected.elements) << ratio;
    }
  }
  EXPECT_EQ(mf_Kivo_Relu_Neon_Quant({.mode = ActivationMode::kRelu6}), KivoStatus::kUnsupported);
  EXPECT_EQ(mf_Kivo_Relu_Neon_Quant({.mode = ActivationMode::kPrelu, .slopes = kSlopes, .shift = 0}),
            KivoStatus::kBadArgument);
}

}  // namespace
}  // namespace zeltora::nn
