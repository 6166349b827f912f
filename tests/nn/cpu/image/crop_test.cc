#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "expect_refusal.h"
#include "netwriter/layers/image.h"
#include "support/nn/harness.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using test::Dense;
using test::LoadedNet;
using test::Road;
using writer::CropWindow;
using writer::NetWriter;
using writer::Value;

// Every plane sample from the clamped window: a left beyond the source counts as the source's width.
template <class T>
Dense<T> NaiveCrop(const Dense<T>& in, const Dims& out, const CropWindow& w) {
  Dense<T> result(out);
  const int top = std::max(w.top, 0), left = std::min(std::max(w.left, 0), in.dims.w);
  test::ForEachIndex(out, [&](int n, int c, int, int y, int x) {
    result.at(n, c, y, x) = in.at(n, c, std::min(top + y, in.dims.h - 1), std::min(left + x, in.dims.w - 1));
  });
  return result;
}

template <class T>
void ExpectCropsLikeTheNaiveOne(writer::TensorFormat format) {
  const Dims dims = {2, 3, 7, 13};
  const CropWindow windows[] = {
      {2, 1, 4, 9},     // inside
      {8, 0, 3, 9},     // past the right edge
      {13, 2, 2, 5},    // left on the edge: the last column
      {40, 0, 3, 4},    // left beyond the source
      {0, 5, 6, 13},    // past the bottom
      {3, 9, 2, 3},     // top beyond the source: the last row
      {-4, -2, 3, 17},  // negative origins count as 0
  };
  // Items of 4 planes as well, for 3 channels.
  const Dims own = std::is_same_v<T, float> ? Dims{.c = 4} : Dims{.w = 8};
  const Dims padded_items = {.n = 1, .c = own.c, .h = 2, .w = own.w, .d = 1};
  test::Random random(2);
  for (const Dims& align : {own, padded_items}) {
    for (const CropWindow& w : windows) {
      SCOPED_TRACE(testing::Message() << "window " << w.left << ", " << w.top << ", " << w.height << " x "
                                      << w.width << " alignment " << align);
      NetWriter net;
      const Value x = net.Input(dims, format).AlignTo(align);
      const Value y = writer::Crop(x, w).AlignTo(align);
      net.Output(y);
      LoadedNet run(net);
      const Dense<T> in(dims, random.Ints<T>(ElementCount(dims), 0, 250));
      run.Write(x, in);
      ASSERT_EQ(run.Forward(y), kOk);
      EXPECT_EQ(test::Difference(run.Read<T>(y), NaiveCrop(in, run.tensor(y).dims, w)), "");
    }
  }
}

TEST(Crop, CopiesTheWindowAndRepeatsTheLastRowAndColumn) {
  ExpectCropsLikeTheNaiveOne<float>({});
  ExpectCropsLikeTheNaiveOne<uint8_t>(writer::Quantized(1, 0));
}

TEST(Crop, CopiesChromaOfAOneBufferImageAsFarAsTheSourceReaches) {
  NetWriter net;
  const Dims dims = {1, 2, 6, 12};
  const Value x = net.Input(dims, writer::Quantized(1, 0, LayoutCode::kNv21));
  const CropWindow w = {7, 3, 6, 8};  // odd origin; reaches past both edges
  const Value y = writer::Crop(x, w);
  net.Output(y);
  LoadedNet run(net);
  test::Random random(6);
  const Dense<uint8_t> in = test::RandomBytes(random, dims);
  run.Write(x, in);
  ASSERT_EQ(run.Forward(y), kOk);
  const Dense<uint8_t> out = run.Read<uint8_t>(y);
  const Dims out_dims = out.dims;
  test::ForEachIndex({1, 1, out_dims.h, out_dims.w}, [&](int, int, int, int r, int c) {
    ASSERT_EQ(out.at(0, 0, r, c), in.at(0, 0, std::min(3 + r, 5), std::min(7 + c, 11)));
  });
  // Chroma rows 1 and 2 (of the source's 3), bytes 6 to 11: two rows of 6, the rest unwritten.
  test::ForEachIndex({1, 1, out_dims.h, out_dims.w}, [&](int, int, int, int r, int c) {
    const bool copied = r < 2 && c < 6;
    ASSERT_EQ(out.at(0, 1, r, c), copied ? in.at(0, 1, 1 + r, 6 + c) : 0xFF) << r << ", " << c;
  });
}

TEST(Crop, RefusesWhatItCannotCropBeforeWriting) {
  const struct {
    const char* what;
    writer::TensorFormat format;
    CropWindow window;
    KivoStatus status;
    const char* message;
  } cases[] = {
      {"odd NV21 size",
       writer::Quantized(1, 0, LayoutCode::kNv12),
       {0, 0, 3, 4},
       kBadArgument,
       "mf_Kivo_Crop_Neon_U8@"},
      {"interleaved",
       {DataTypeCode::kFloat32, LayoutCode::kNhwc},
       {0, 0, 2, 2},
       kBadArgument,
       "[ERROR] The input data layout in crop."},
      {"int32",
       {DataTypeCode::kInt32},
       {0, 0, 2, 2},
       kUnsupported,
       "Error: Unsupported data element type in Crop."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetWriter net;
    const Value x = net.Input({1, 2, 4, 6}, c.format);
    const Value y = writer::Crop(x, c.window);
    net.Output(y);
    LoadedNet run(net);
    ExpectRefusal(run, y, c.status, c.message);
  }
}

TEST(Crop, RefusesASourceWithFewerPlanesThanTheOutput) {
  NetWriter net;
  const Value x = net.Input({1, 3, 4, 6}, writer::Quantized(1, 0));
  const Value y = writer::Crop(x, {0, 0, 2, 2});
  net.Output(y);
  LoadedNet run(net);
  run.tensor(x).dims.c = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(y), kBadArgument);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(run.Untouched(y));
}

// Crop as a caller runs it: the output shape comes from the layer's rule.
TEST(Crop, GivesItsWindowInAWholeNetwork) {
  const Dims dims = {2, 3, 7, 13};
  test::Random random(2);
  for (const CropWindow& w : {CropWindow{2, 1, 4, 9}, CropWindow{8, 0, 3, 9}}) {
    SCOPED_TRACE(testing::Message() << "window " << w.left << ", " << w.top);
    NetWriter net;
    net.Output(writer::Crop(net.Input(dims), w));
    LoadedNet run(net);
    const Dense<float> in(dims, random.Ints<float>(ElementCount(dims), 0, 250));
    ASSERT_EQ(run.Run(in), kOk);
    EXPECT_EQ(test::Difference(run.Output<float>(), NaiveCrop(in, {2, 3, w.height, w.width}, w)), "");
  }
}

}  // namespace
}  // namespace zeltora::nn
