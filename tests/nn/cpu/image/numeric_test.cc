#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "netwriter/layers/image.h"
#include "nn/core/tensor_size.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum DataTypeCode;
using test::Dense;
using test::LoadedNet;
using test::Road;
using writer::FixedPadding;
using writer::NetWriter;
using writer::TensorFormat;
using writer::Value;

template <class T>
std::vector<T> Elements(LoadedNet& run, Value value, size_t count) {
  std::vector<T> out(count);
  std::memcpy(out.data(), run.tensor(value).data, count * sizeof(T));
  return out;
}

std::string Captured(const std::function<KivoStatus()>& call, KivoStatus& status) {
  testing::internal::CaptureStdout();
  status = call();
  return testing::internal::GetCapturedStdout();
}

TEST(FixPoint, ScalesTruncatesAndZeroesTheRowPadding) {
  NetWriter net;
  const Value x = net.Input({1, 1, 1, 5});
  const Value y = writer::FixPoint(x, 256, {kInt32}, FixPointMode::kConvert, {FixedPadding::Rule::kRows, 4});
  net.Output(y);
  LoadedNet run(net);
  run.Write(x, Dense<float>({1, 1, 1, 5}, {1.5f, -0.7f, 3e9f, -3e9f, NAN}));
  ASSERT_EQ(run.Forward(y), kOk);
  EXPECT_EQ(Elements<int32_t>(run, y, 8),
            (std::vector<int32_t>{384, -179, INT32_MAX, INT32_MIN, 0, 0, 0, 0}));
}

TEST(FixPoint, ConvertsEveryPositionOfARowAlike) {
  NetWriter net;
  const Value x = net.Input({1, 1, 1, 13});
  const Value b = net.Input({1, 1, 1, 3}, writer::Quantized(0.5f, 128));
  const Value bytes =
      writer::FixPoint(x, 1, {kUint8}, FixPointMode::kConvert, {FixedPadding::Rule::kRows, 16});
  const Value fixed = writer::FixPoint(b, 4, {kInt32}, FixPointMode::kConvertAlias5);
  net.Output(bytes);
  net.Output(fixed);
  LoadedNet run(net);
  Dense<float> values({1, 1, 1, 13});
  for (int x_at = 0; x_at < 13; ++x_at) values.values[x_at] = std::array{-3.2f, 300.0f, 17.9f}[x_at % 3];
  run.Write(x, values);
  run.Write(b, Dense<uint8_t>({1, 1, 1, 3}, {130, 127, 128}));
  ASSERT_EQ(run.Forward(bytes), kOk);
  ASSERT_EQ(run.Forward(fixed), kOk);
  const std::vector<uint8_t> row = Elements<uint8_t>(run, bytes, 16);
  for (int x_at = 0; x_at < 13; ++x_at) EXPECT_EQ(row[x_at], (std::array{0, 255, 17}[x_at % 3])) << x_at;
  EXPECT_EQ(row[13] + row[14] + row[15], 0);
  EXPECT_EQ(Elements<int32_t>(run, fixed, 3), (std::vector<int32_t>{4, -2, 0}));
}

TEST(FixPoint, RefusesAlignmentsThatChooseNoRule) {
  const struct {
    Dims align;
    const char* message;
  } cases[] = {
      {{1, 2, 1, 1, 1}, "Error Alignment in fixPoint [1].\n"},
      {{1, 1, 1, 8, 1}, "Error Alignment in fixPoint [3].\n"},
      {{1, 1, 1, 1, 1}, "Error Alignment in fixPoint [4].\n"},
      {{0, 1, 1, 1, 1}, "Error Alignment in fixPoint [0].\n"},
      {{1, 1, -4, 1, 1}, "Error Alignment in fixPoint [2].\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    NetWriter net;
    const Value x = net.Input({1, 3, 2, 5});
    const Value y = writer::FixPoint(x, 2, {kInt32}, FixPointMode::kConvert, {FixedPadding::Rule::kRows, 8});
    net.Output(y);
    LoadedNet run(net);
    run.tensor(y).align = Dims(c.align);
    KivoStatus status;
    EXPECT_THAT(Captured([&] { return run.Forward(y); }, status), testing::HasSubstr(c.message));
    EXPECT_EQ(status, kBadArgument);
    EXPECT_TRUE(run.Untouched(y));
  }
}

// The record carries only the words that choose the rule, and its memory holds the padding they ask for.
TEST(FixPoint, LaysOutBothRulesWithTheirPaddingZeroed) {
  const struct {
    FixedPadding padding;
    Dims dims;
    DataTypeCode type;
    Dims align;
  } cases[] = {
      {{FixedPadding::Rule::kRows, 4}, {2, 3, 2, 5}, kInt32, {4, 1, 1, 1, 1}},      // rows of 8
      {{FixedPadding::Rule::kRows, 3}, {1, 2, 2, 5}, kInt32, {3, 1, 1, 1, 1}},      // rows of 6
      {{FixedPadding::Rule::kRows, 4}, {2, 1, 3, 5}, kUint8, {4, 1, 1, 1, 1}},      // rows of 8 bytes
      {{FixedPadding::Rule::kChannels, 4}, {2, 3, 2, 3}, kInt32, {1, 1, 4, 1, 1}},  // items of 4 planes
      {{FixedPadding::Rule::kChannels, 3}, {2, 5, 1, 3}, kUint8, {1, 1, 3, 1, 1}},  // items of 6 planes
  };
  for (const auto& c : cases) {
    const Dims& d = c.dims;
    SCOPED_TRACE(testing::Message() << "multiple " << c.padding.multiple << " C " << d.c << " W " << d.w);
    NetWriter net;
    const Value x = net.Input(d);
    const Value y = writer::FixPoint(x, 1, {c.type}, FixPointMode::kConvert, c.padding);
    net.Output(y);
    LoadedNet run(net);
    ASSERT_EQ(run.tensor(y).align.get(), c.align);
    const bool rows = c.padding.rule == FixedPadding::Rule::kRows;
    const int64_t row = rows ? (d.w + c.padding.multiple - 1) / c.padding.multiple * c.padding.multiple : d.w;
    const int64_t planes =
        rows ? d.c : (d.c + c.padding.multiple - 1) / c.padding.multiple * c.padding.multiple;
    const int64_t count = d.n * planes * d.h * row;
    EXPECT_EQ(CpuActivationBytes(run.tensor(y)), count * ElementBytes(c.type));

    Dense<float> values(d);
    for (size_t i = 0; i < values.values.size(); ++i) values.values[i] = static_cast<float>(i % 200 + 1);
    run.Write(x, values);
    ASSERT_EQ(run.Forward(y), kOk);
    std::vector<int32_t> expected(count, 0);
    for (int n = 0; n < d.n; ++n)
      for (int ch = 0; ch < d.c; ++ch)
        for (int yy = 0; yy < d.h; ++yy)
          for (int xx = 0; xx < d.w; ++xx)
            expected[((n * planes + ch) * d.h + yy) * row + xx] =
                static_cast<int32_t>(values.at(n, ch, yy, xx));
    if (c.type == kInt32) {
      EXPECT_EQ(Elements<int32_t>(run, y, count), expected);
    } else {
      const std::vector<uint8_t> bytes = Elements<uint8_t>(run, y, count);
      EXPECT_EQ(std::vector<int32_t>(bytes.begin(), bytes.end()), expected);
    }
  }
}

// The side in the usual layout must hold it: here float planes of 6 that the record no longer pads to 8.
TEST(FixPoint, RefusesAnInputSmallerThanTheUsualLayout) {
  NetWriter net;
  const Value x = net.Input({1, 2, 2, 3});
  const Value y = writer::FixPoint(x, 1, {kInt32}, FixPointMode::kConvert, {FixedPadding::Rule::kRows, 4});
  net.Output(y);
  LoadedNet run(net);
  run.tensor(x).align.c = 1;
  run.Poison(y);
  KivoStatus status;
  EXPECT_THAT(Captured([&] { return run.Forward(y); }, status),
              testing::HasSubstr("Error: a tensor is smaller than its layout in fixPoint."));
  EXPECT_EQ(status, kBadArgument);
  EXPECT_TRUE(run.Untouched(y));
}

TEST(UnfixPoint, ReturnsFixedPointToBytesAndFloats) {
  NetWriter net;
  const Value x = net.Input({1, 1, 2, 3});
  const Value fixed =
      writer::FixPoint(x, 1, {kInt32}, FixPointMode::kConvert, {FixedPadding::Rule::kRows, 4});
  const Value bytes = writer::UnfixPoint(fixed, 2, writer::Quantized(0.25f, 10));
  const Value floats = writer::UnfixPoint(fixed, 4, {kFloat32});
  net.Output(bytes);
  net.Output(floats);
  LoadedNet run(net);
  run.Write(x, Dense<float>({1, 1, 2, 3}, {20, -100, 1000, 6, 0, 1}));
  ASSERT_EQ(run.Forward(fixed), kOk);
  ASSERT_EQ(run.Forward(bytes), kOk);
  ASSERT_EQ(run.Forward(floats), kOk);
  EXPECT_EQ(
      test::Difference(run.Read<uint8_t>(bytes), Dense<uint8_t>({1, 1, 2, 3}, {50, 0, 255, 22, 10, 12})), "");
  EXPECT_EQ(
      test::Difference(run.Read<float>(floats), Dense<float>({1, 1, 2, 3}, {5, -25, 250, 1.5f, 0, 0.25f})),
      "");
  const std::vector<float> plane = Elements<float>(run, floats, 8);  // H x W = 6 pads to 8
  EXPECT_TRUE(std::isnan(plane[6]) && std::isnan(plane[7]));

  run.tensor(floats).type = kInt32;
  KivoStatus status;
  EXPECT_THAT(Captured([&] { return run.Forward(floats); }, status),
              testing::HasSubstr("Error NEON Don't Support S32 type yet."));
  EXPECT_EQ(status, kBadArgument);
}

TEST(FixPoint, RoundTripsWithinOneStepOfTheFactor) {
  NetWriter net;
  const Dims dims = {2, 3, 5, 11};
  const Value x = net.Input(dims);
  net.Output(writer::UnfixPoint(
      writer::FixPoint(x, 64, {kInt32}, FixPointMode::kConvert, {FixedPadding::Rule::kRows, 8}), 64,
      {kFloat32}));
  LoadedNet run(net);
  test::Random random(4);
  const Dense<float> values = test::RandomFloats(random, dims, -100, 100);
  ASSERT_EQ(run.Run(values), kOk);
  EXPECT_EQ(test::Difference(run.Output<float>(), values, 1.0 / 64), "");
}

TEST(FixPoint, RepitchesEveryItemAndRelaysPlanarBytes) {
  NetWriter net;
  const Dims dims = {2, 2, 3, 5};
  const Value x = net.Input(dims, writer::Quantized(1, 0));
  const Value dense = writer::FixPoint(x, 1, writer::Quantized(1, 0), FixPointMode::kRepitch);
  const Value padded = writer::UnfixPoint(dense, 1, writer::Quantized(1, 0), FixPointMode::kRepitch);
  const Value interleaved =
      writer::FixPoint(x, 1, writer::Quantized(1, 0, LayoutCode::kNhwc), FixPointMode::kRelay);
  net.Output(padded);
  net.Output(interleaved);
  LoadedNet run(net);
  test::Random random(8);
  const Dense<uint8_t> values = test::RandomBytes(random, dims);
  run.Write(x, values);
  ASSERT_EQ(run.Forward(dense), kOk);
  ASSERT_EQ(run.Forward(padded), kOk);
  ASSERT_EQ(run.Forward(interleaved), kOk);
  EXPECT_EQ(Elements<uint8_t>(run, dense, values.values.size()), values.values);  // both items, no padding
  EXPECT_EQ(test::Difference(run.Read<uint8_t>(padded), values), "");
  std::vector<uint8_t> nhwc;
  for (int n = 0; n < 2; ++n)
    for (int y = 0; y < 3; ++y)
      for (int x_at = 0; x_at < 5; ++x_at)
        for (int c = 0; c < 2; ++c) nhwc.push_back(values.at(n, c, y, x_at));
  EXPECT_EQ(Elements<uint8_t>(run, interleaved, nhwc.size()), nhwc);

  // Other element sizes on the two sides, and the border mode.
  run.tensor(dense).type = kFloat32;
  EXPECT_EQ(run.Forward(dense), kBadArgument);
  run.params<FixPointLayerParams>(padded).mode = FixPointMode::kBorder;
  KivoStatus status;
  EXPECT_THAT(Captured([&] { return run.Forward(padded); }, status),
              testing::HasSubstr("Error ,no support type in unfixPoint [4] \n"));
  EXPECT_EQ(status, kBadArgument);
}

TEST(Dequantize, ScalesEveryElementOfEveryRowAndLeavesPadding) {
  NetWriter net;
  const Dims dims = {2, 2, 3, 5};
  const Value x = net.Input(dims, writer::Quantized(0.5f, 128));
  const Value y = writer::Dequantize(x);
  net.Output(y);
  LoadedNet run(net);
  Dense<uint8_t> values(dims);
  for (size_t i = 0; i < values.values.size(); ++i)
    values.values[i] = std::array<uint8_t, 4>{0, 128, 129, 255}[i % 4];
  run.Write(x, values);
  ASSERT_EQ(run.Forward(y), kOk);
  Dense<float> expected(dims);
  for (size_t i = 0; i < values.values.size(); ++i)
    expected.values[i] = std::array{-64.0f, 0.0f, 0.5f, 63.5f}[i % 4];
  EXPECT_EQ(test::Difference(run.Read<float>(y), expected), "");
  EXPECT_TRUE(std::isnan(Elements<float>(run, y, 16)[15]));

  // A row pitch that is no multiple of 8 is converted whole too.
  run.tensor(x).align.w = 1;
  run.Write(x, values);
  run.Poison(y);
  ASSERT_EQ(run.Forward(y), kOk);
  EXPECT_EQ(test::Difference(run.Read<float>(y), expected), "");

  run.tensor(x).type = kFloat32;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(y), kBadArgument);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Dequantize as a caller runs it: the output shape comes from the layer's rule.
TEST(Dequantize, ScalesEveryElementInAWholeNetwork) {
  const Dims dims = {2, 3, 5, 11};
  NetWriter net;
  net.Output(writer::Dequantize(net.Input(dims, writer::Quantized(0.5f, 128))));
  LoadedNet run(net);
  test::Random random(3);
  const Dense<uint8_t> values = test::RandomBytes(random, dims);
  Dense<float> expected(dims);
  for (size_t i = 0; i < values.values.size(); ++i) expected.values[i] = 0.5f * (values.values[i] - 128);
  ASSERT_EQ(run.Run(values), kOk);
  EXPECT_EQ(test::Difference(run.Output<float>(), expected), "");
}

}  // namespace
}  // namespace zeltora::nn
