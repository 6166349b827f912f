#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "expect_refusal.h"
#include "netwriter/layers/image.h"
#include "nn/cpu/image/resize_window.h"
#include "yuv_forms.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using test::Dense;
using test::LoadedNet;
using test::Picture;
using test::Road;
using writer::CropWindow;
using writer::NetWriter;
using writer::ResizeOptions;
using writer::Value;

// The coordinate rule as plain arithmetic: the source position of output i, its floor and fraction.
struct Coordinate {
  int i0, i1, weight;
};

Coordinate NaiveCoordinate(int length, int count, int i) {
  const float scale = static_cast<float>(length) / static_cast<float>(count);
  const float s = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
  const int f = static_cast<int>(std::floor(s));
  return {std::max(f, 0), std::min(f + 1, length - 1),
          static_cast<int>((s - static_cast<float>(f)) * 4194304.0f)};
}

int64_t FloorShift(int64_t x, int bits) {
  return x >= 0 ? x >> bits : -((-x + (int64_t{1} << bits) - 1) >> bits);
}

int NaiveLerp(int a, int b, int w) { return static_cast<int>(a + FloorShift(int64_t{b - a} * w, 22)); }

int NaiveBlend(int a, int b, int c, int d, int wx, int wy) {
  return NaiveLerp(NaiveLerp(a, b, wx), NaiveLerp(c, d, wx), wy);
}

int NaiveNearest(int origin, int i, float scale, int last) {
  const int64_t step = static_cast<int64_t>(scale * 65536.0f);
  return static_cast<int>(std::min<int64_t>(origin + ((i * step) >> 16), last));
}

// Windows up to what an int32 counts, scaled up and down: every entry near either end holds two neighbouring
// coordinates inside the window, close to the exact position (within the rounding of single precision).
// A window of 2^22 samples or more, enlarged by a few samples, rounds its last position to the length.
TEST(BilinearCoordTable, KeepsEveryEntryOfWindowsOfAnySizeInside) {
  constexpr int kMax = INT32_MAX, kEnd = 64;
  const struct {
    int n, m;
  } cases[] = {{8388616, 8388618},
               {8388610, 8388612},
               {16777000, 16777002},
               {1 << 30, kMax},
               {kMax, kMax},
               {kMax, 1},
               {1, kMax},
               {kMax, 3},
               {5, 3},
               {4, 8},
               {1000, 1000}};
  for (const auto& [n, m] : cases) {
    SCOPED_TRACE(testing::Message() << n << " samples to " << m);
    const float scale = static_cast<float>(n) / static_cast<float>(m);
    const int tolerance = 1 + (n >> 22);
    int wrong = 0;
    for (const int first : {0, std::max(m - kEnd, std::min(m, kEnd))}) {
      const int end = first == 0 ? std::min(m, kEnd) : m;
      std::vector<BilinearCoord> table(end - first);
      BilinearCoordRange(n, first, end, table.data(), kWeightBits, scale);
      for (int i = first; i < end; ++i) {
        const BilinearCoord e = table[i - first];
        // floor((i + 0.5) n / m - 0.5), exactly.
        const __int128 twice = __int128{2 * int64_t{i} + 1} * n - m;
        const int64_t below = twice < 0 ? -1 : static_cast<int64_t>(twice / (2 * int64_t{m}));
        const int64_t exact = std::clamp<int64_t>(below, 0, n - 1);
        wrong += !(e.i0 >= 0 && e.i0 <= e.i1 && e.i1 <= e.i0 + 1 && e.i1 <= n - 1 &&
                   std::abs(e.i0 - exact) <= tolerance && e.weight >= 0 && e.weight <= 1 << kWeightBits);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  BilinearCoord last;
  BilinearCoordRange(8388616, 8388617, 8388618, &last, kWeightBits, 8388616.0f / 8388618.0f);
  EXPECT_EQ(std::pair(last.i0, last.i1), std::pair(8388615, 8388615));
}

// ---- Crop_Resize.

Dense<uint8_t> NaiveCropResize(const Dense<uint8_t>& in, const ResizeOptions& o) {
  Dense<uint8_t> out({in.dims.n, in.dims.c, o.out_h, o.out_w});
  const CropWindow& w = o.window;
  test::ForEachIndex(out.dims, [&](int n, int c, int, int y, int x) {
    if (o.mode == ResizeMode::kNearest) {
      const float sy = static_cast<float>(w.height) / o.out_h, sx = static_cast<float>(w.width) / o.out_w;
      out.at(n, c, y, x) =
          in.at(n, c, NaiveNearest(w.top, y, sy, in.dims.h - 1), NaiveNearest(w.left, x, sx, in.dims.w - 1));
      return;
    }
    const Coordinate r = NaiveCoordinate(w.height, o.out_h, y), k = NaiveCoordinate(w.width, o.out_w, x);
    const auto at = [&](int row, int column) { return in.at(n, c, w.top + row, w.left + column); };
    out.at(n, c, y, x) = static_cast<uint8_t>(
        NaiveBlend(at(r.i0, k.i0), at(r.i0, k.i1), at(r.i1, k.i0), at(r.i1, k.i1), k.weight, r.weight));
  });
  return out;
}

struct Resized {
  KivoStatus status;
  Dense<uint8_t> in, out;
};

Resized RunCropResize(const Dims& dims, const ResizeOptions& o, Road road = Road::kLayerAlone,
                      const Dims& align = {.w = 8}) {
  NetWriter net;
  const Value x = net.Input(dims, writer::Quantized(1, 0)).AlignTo(align);
  const Value y = writer::CropResize(x, o).AlignTo(align);
  net.Output(y);
  LoadedNet run(net);
  test::Random random(3);
  Dense<uint8_t> in = test::RandomBytes(random, dims);
  if (road == Road::kWholeNetwork) {
    const KivoStatus status = run.Run(in);
    return {status, in, run.Output<uint8_t>()};
  }
  run.Write(x, in);
  const KivoStatus status = run.Forward(y);
  return {status, in, run.Read<uint8_t>(y)};
}

TEST(CropResize, EveryPlaneFollowsTheNaiveTablesAndBlend) {
  const struct {
    Dims dims;
    ResizeOptions o;
  } cases[] = {
      {{1, 3, 9, 17}, {{3, 2, 5, 11}, ResizeMode::kBilinear, 5, 11}},  // the window itself
      {{2, 3, 9, 17}, {{1, 1, 6, 9}, ResizeMode::kBilinear, 12, 18}},  // up by 2
      {{1, 1, 30, 41}, {{2, 3, 27, 37}, ResizeMode::kBilinear, 7, 9}},
      {{1, 4, 12, 20}, {{0, 0, 12, 20}, ResizeMode::kBilinear, 5, 13}},  // four planes
      {{2, 3, 9, 17}, {{4, 2, 9, 20}, ResizeMode::kNearest, 7, 11}},     // past the right and bottom edges
      {{1, 1, 9, 17}, {{0, 0, 9, 17}, ResizeMode::kNearest, 20, 33}},
      // Steps of 32,768 source samples or more, and windows far along wide rows.
      {{1, 3, 2, 65540}, {{1, 0, 2, 65538}, ResizeMode::kNearest, 2, 2}},
      {{1, 3, 65540, 3}, {{0, 1, 65538, 3}, ResizeMode::kNearest, 2, 2}},
      {{1, 3, 2, 70000}, {{65000, 0, 2, 4000}, ResizeMode::kBilinear, 2, 301}},
  };
  // Items of even planes as well.
  for (const Dims& align : {Dims{.w = 8}, Dims{.h = 2, .w = 8}}) {
    for (const auto& [dims, o] : cases) {
      SCOPED_TRACE(testing::Message()
                   << dims << " to " << o.out_h << " x " << o.out_w << " alignment " << align);
      const Resized r = RunCropResize(dims, o, Road::kLayerAlone, align);
      ASSERT_EQ(r.status, kOk);
      EXPECT_EQ(test::Difference(r.out, NaiveCropResize(r.in, o)), "");
    }
  }
}

TEST(CropResize, IsAtMostTwoBelowTheExactBilinearValue) {
  const Dims dims = {1, 1, 40, 50};
  const ResizeOptions o = {{3, 4, 33, 41}, ResizeMode::kBilinear, 13, 17};
  NetWriter net;
  const Value x = net.Input(dims, writer::Quantized(1, 0));
  const Value y = writer::CropResize(x, o);
  net.Output(y);
  LoadedNet run(net);
  Dense<uint8_t> smooth(dims);
  test::ForEachIndex(dims, [&](int, int, int, int r, int c) {
    smooth.at(0, 0, r, c) = static_cast<uint8_t>(128 + 100 * std::sin(r * 0.1) * std::cos(c * 0.07));
  });
  run.Write(x, smooth);
  ASSERT_EQ(run.Forward(y), kOk);
  const Dense<uint8_t> out = run.Read<uint8_t>(y);
  test::ForEachIndex(out.dims, [&](int, int, int, int r, int c) {
    const double sy = (r + 0.5) * 33 / 13 - 0.5, sx = (c + 0.5) * 41 / 17 - 0.5;
    const int y0 = static_cast<int>(std::floor(sy)), x0 = static_cast<int>(std::floor(sx));
    const double fy = sy - y0, fx = sx - x0;
    const auto at = [&](int row, int column) {
      return static_cast<double>(smooth.at(0, 0, 4 + std::clamp(row, 0, 32), 3 + std::clamp(column, 0, 40)));
    };
    const double exact = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                         fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
    EXPECT_LE(out.at(0, 0, r, c), exact + 0.01);
    EXPECT_GE(out.at(0, 0, r, c), exact - 2 - 0.01);
  });
}

TEST(CropResize, RefusesModesWindowsAndTypesBeforeWriting) {
  const struct {
    const char* what;
    ResizeOptions o;
    KivoStatus status;
    const char* message;
  } cases[] = {
      {"mode 2", {{0, 0, 4, 4}, ResizeMode{2}, 2, 2}, kUnsupported, "[ERROR] Unsupported Resize Mode."},
      {"empty window",
       {{0, 0, 0, 4}, ResizeMode::kNearest, 2, 2},
       kBadArgument,
       "[ERROR] The crop window is empty."},
      {"negative origin",
       {{-1, 0, 4, 4}, ResizeMode::kNearest, 2, 2},
       kBadArgument,
       "begins outside the source"},
      {"bilinear past the edge",
       {{5, 0, 4, 4}, ResizeMode::kBilinear, 2, 2},
       kBadArgument,
       "reaches outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetWriter net;
    const Value x = net.Input({1, 3, 6, 8}, writer::Quantized(1, 0));
    const Value y = writer::CropResize(x, c.o);
    net.Output(y);
    LoadedNet run(net);
    ExpectRefusal(run, y, c.status, c.message);
  }
  // An empty source has no last row or column for a nearest resize to clamp to.
  for (const ResizeMode mode : {ResizeMode::kNearest, ResizeMode::kBilinear}) {
    for (const bool rows : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << static_cast<int>(mode) << (rows ? ", no rows" : ", no columns"));
      NetWriter net;
      const Value x = net.Input({1, 3, 6, 8}, writer::Quantized(1, 0));
      const Value y = writer::CropResize(x, {{0, 0, 4, 4}, mode, 2, 2});
      net.Output(y);
      LoadedNet run(net);
      (rows ? run.tensor(x).dims.h : run.tensor(x).dims.w) = 0;
      ExpectRefusal(run, y, kBadArgument, "[ERROR] The source of the crop is empty.");
    }
  }
  NetWriter net;
  const Value x = net.Input({1, 3, 6, 8});
  const Value y = writer::CropResize(x, {{0, 0, 4, 4}, ResizeMode::kBilinear, 2, 2});
  net.Output(y);
  LoadedNet run(net);
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(y), kUnsupported);
  run.tensor(x).type = DataTypeCode::kInt32;
  EXPECT_EQ(run.Forward(y), kBadArgument);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("[ERROR] Unsupported Crop_Resize(FL)"));
}

TEST(CropResize, KeepsItsBilinearTablesAtTheScratchAddressItself) {
  // The tables are 12 x (W + H) bytes from the OpEnv's word, whatever its alignment. One row fewer leaves
  // 12 bytes of the planned scratch free behind them, so a word 4 bytes on keeps them inside it.
  const Dims dims = {1, 3, 9, 17};
  const ResizeOptions o = {{1, 2, 7, 13}, ResizeMode::kBilinear, 5, 6};
  NetWriter net;
  const Value x = net.Input(dims, writer::Quantized(1, 0));
  const Value y = writer::CropResize(x, o);
  net.Output(y);
  LoadedNet run(net);
  test::Random random(5);
  run.Write(x, test::RandomBytes(random, dims));
  run.tensor(y).dims.h = o.out_h - 1;
  const uint32_t word = run.node(y).env<ResizeEnv>().scratch += 4;
  ASSERT_EQ(run.Forward(y), kOk);
  const auto* const tables = run.image().workspace<const BilinearCoord>(word);
  for (int i = 0; i < o.out_w + o.out_h - 1; ++i) {
    SCOPED_TRACE(i);
    const bool column = i < o.out_w;
    const Coordinate c = column ? NaiveCoordinate(o.window.width, o.out_w, i)
                                : NaiveCoordinate(o.window.height, o.out_h - 1, i - o.out_w);
    EXPECT_EQ(tables[i].i0, c.i0);
    EXPECT_EQ(tables[i].i1, c.i1);
    EXPECT_EQ(tables[i].weight, c.weight);
  }
}

// ---- Crop, convert and resize.

// Y, U and V of source pixel (r, c), with the chroma row and pair given.
struct Sample {
  int y, u, v;
};

Sample SampleOf(const Picture& p, int r, int c, int chroma_row, int pair) {
  const int cr = std::min(chroma_row, p.chroma_rows - 1), cc = std::min(pair, p.chroma_columns - 1);
  return {p.Y(r, c), p.U(cr, cc), p.V(cr, cc)};
}

test::Rgb NaiveConvertedPixel(const Picture& p, Form form, const ResizeOptions& o, int y, int x) {
  const CropWindow& w = o.window;
  const bool yuyv = form == Form::kYuyv, rows420 = Is420(form);
  if (o.mode == ResizeMode::kNearest) {
    const int r = NaiveNearest(w.top, y, static_cast<float>(w.height) / o.out_h, p.height - 1);
    const int c = NaiveNearest(w.left, x, static_cast<float>(w.width) / o.out_w, p.width - 1);
    const Sample s = SampleOf(p, r, c, rows420 ? r / 2 : r, c / 2);
    return test::NaiveYuvToRgb(s.y, s.u, s.v);
  }
  const Coordinate rr = NaiveCoordinate(w.height, o.out_h, y), cc = NaiveCoordinate(w.width, o.out_w, x);
  // Chroma from the window's halved origin plus the halved offset; YUYV by the pixel's own pair.
  const auto neighbour = [&](int ry, int cx) {
    const int chroma_row = rows420 ? w.top / 2 + ry / 2 : w.top + ry;
    const int pair = yuyv ? (w.left + cx) / 2 : w.left / 2 + cx / 2;
    return SampleOf(p, w.top + ry, w.left + cx, chroma_row, pair);
  };
  const Sample a = neighbour(rr.i0, cc.i0), b = neighbour(rr.i0, cc.i1), c = neighbour(rr.i1, cc.i0),
               d = neighbour(rr.i1, cc.i1);
  const auto blend = [&](int Sample::*m) { return NaiveBlend(a.*m, b.*m, c.*m, d.*m, cc.weight, rr.weight); };
  return test::NaiveYuvToRgb(blend(&Sample::y), blend(&Sample::u), blend(&Sample::v));
}

void CheckCropToRgbResize(Form form, int h, int w, const ResizeOptions& o, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << NameOf(form) << " " << h << " x " << w << " to " << o.out_h << " x "
                                  << o.out_w << " mode " << static_cast<int>(o.mode));
  const PictureRun r = RunLayerOnPictures(form, 2, h, w, 21, road, [&](const std::vector<Value>& inputs) {
    return writer::CropToRgbResize(LayerFor(form, Family::kCropResize), inputs, o);
  });
  ASSERT_EQ(r.status, kOk);
  for (int n = 0; n < 2; ++n) {
    for (int y = 0; y < o.out_h; ++y) {
      for (int x = 0; x < o.out_w; ++x) {
        const test::Rgb want = NaiveConvertedPixel(r.pictures[n], form, o, y, x);
        ASSERT_EQ((std::array<int, 3>{r.out.at(n, 0, y, x), r.out.at(n, 1, y, x), r.out.at(n, 2, y, x)}),
                  (std::array{want.r, want.g, want.b}))
            << "item " << n << " at " << y << ", " << x;
      }
    }
  }
}

constexpr Form kEveryForm[] = {Form::kNv21,    Form::kNv12,          Form::kNv21Planes, Form::kNv12Planes,
                               Form::kI420,    Form::kI420Planes,    Form::kYv12,       Form::kYv12Planes,
                               Form::kYuv422p, Form::kYuv422pPlanes, Form::kYuyv};

// A source of h x w and what is made of it.
struct SizedResize {
  int h, w;
  ResizeOptions o;
};

TEST(CropToRgbResize, EveryFormFollowsTheNaiveResizeAndRule) {
  const SizedResize cases[] = {
      {10, 21, {{3, 1, 5, 9}, ResizeMode::kBilinear, 5, 9}},    // the window itself, at an odd origin
      {10, 21, {{1, 3, 7, 19}, ResizeMode::kBilinear, 4, 7}},   // down, to the last column
      {8, 16, {{2, 2, 6, 10}, ResizeMode::kBilinear, 13, 21}},  // up
      {10, 21, {{5, 4, 9, 30}, ResizeMode::kNearest, 6, 11}},   // past both edges
      {9, 15, {{0, 0, 9, 15}, ResizeMode::kNearest, 9, 15}},
      {10, 21, {{4, 2, 5, 1}, ResizeMode::kBilinear, 3, 4}},  // a window of one column
  };
  for (const Form form : kEveryForm) {
    for (const auto& [h, w, o] : cases) {
      if (TakesSize(form, h, w)) CheckCropToRgbResize(form, h, w, o);
    }
  }
}

TEST(CropToRgbResize, AWindowOfItsOwnSizeAtAnEvenOriginIsTheWholeImageConversion) {
  NetWriter net;
  const std::vector<Value> inputs = ImageInputs(net, Form::kNv21, 1, 8, 24);
  const Value cropped =
      writer::CropToRgbResize(LayerCode::kCropNv21ToRgbResize, inputs,
                              {{4, 2, 6, 16}, ResizeMode::kBilinear, 6, 16, ChannelOrder::kBgr});
  const Value whole = writer::YuvToRgb(LayerCode::kNv21ToRgb, inputs, ChannelOrder::kBgr);
  net.Output(cropped);
  net.Output(whole);
  LoadedNet run(net);
  PackPicture(run, inputs, Form::kNv21, 0, test::SmoothPicture(8, 24, 2));
  ASSERT_EQ(run.Forward(cropped), kOk);
  ASSERT_EQ(run.Forward(whole), kOk);
  const Dense<uint8_t> a = run.Read<uint8_t>(cropped), b = run.Read<uint8_t>(whole);
  test::ForEachIndex(
      a.dims, [&](int, int c, int, int y, int x) { ASSERT_EQ(a.at(0, c, y, x), b.at(0, c, 2 + y, 4 + x)); });
}

TEST(CropToRgbResize, AnEmptyBatchIsDoneBeforeTheChannelOrderIsChecked) {
  for (const Form form :
       {Form::kNv21, Form::kNv12Planes, Form::kI420, Form::kYv12, Form::kYuv422p, Form::kYuyv}) {
    SCOPED_TRACE(NameOf(form));
    NetWriter net;
    const std::vector<Value> inputs = ImageInputs(net, form, 1, 4, 8);
    const Value rgb = writer::CropToRgbResize(LayerFor(form, Family::kCropResize), inputs,
                                              {{0, 0, 4, 4}, ResizeMode::kBilinear, 2, 2, ChannelOrder{2}});
    net.Output(rgb);
    LoadedNet run(net);
    ExpectAnEmptyBatchDone(run, inputs, rgb);
  }
}

TEST(CropToRgbResize, RefusesWhatItCannotConvertBeforeWriting) {
  const struct {
    const char* what;
    Form form;
    ResizeOptions o;
    std::function<void(LoadedNet&, const std::vector<Value>&)> spoil;
    KivoStatus status;
    const char* message;
  } cases[] = {
      {"NV21 mode 2",
       Form::kNv21,
       {{0, 0, 4, 4}, ResizeMode{2}, 2, 2},
       {},
       kBadArgument,
       "[ERRO] Unsupported Resize Mode in Crop_NV21TORGB_Resize(U8_NEON)."},
      {"YUV422P mode 2",
       Form::kYuv422p,
       {{0, 0, 4, 4}, ResizeMode{2}, 2, 2},
       {},
       kUnsupported,
       "[ERROR] Unspported Resize Mode in Crop_YUV422PToRGB_Resize(U8_NEON)."},
      {"I420 mode 2",
       Form::kI420,
       {{0, 0, 4, 4}, ResizeMode{2}, 2, 2},
       {},
       kUnsupported,
       "[LOG] Unsupported Channel Order in Crop_I420ToRGB_Resize_U8."},
      {"YUYV order 2",
       Form::kYuyv,
       {{0, 0, 4, 4}, ResizeMode::kBilinear, 2, 2, ChannelOrder{2}},
       {},
       kUnsupported,
       "[ERROR] mf_Kivo_Crop_YUYVToRGB_Resize_Neon_Quant_Inferface."},
      {"NV21 chroma of other rows",
       Form::kNv21Planes,
       {{0, 0, 4, 4}, ResizeMode::kBilinear, 2, 2},
       [](LoadedNet& r, auto& in) { r.tensor(in[1]).dims.h = 3; },
       kBadArgument,
       "(B:1 1, C:1 1, H:3 4, W:8 8)"},
      {"bilinear past the edge",
       Form::kYuyv,
       {{6, 0, 4, 4}, ResizeMode::kBilinear, 2, 2},
       {},
       kBadArgument,
       "reaches outside"},
      {"I420 of one plane",
       Form::kI420,
       {{0, 0, 4, 4}, ResizeMode::kNearest, 2, 2},
       [](LoadedNet& r, auto& in) { r.tensor(in[0]).dims.c = 1; },
       kBadArgument,
       "lies outside its tensor"},
      {"nearest from no columns",
       Form::kNv21,
       {{0, 0, 4, 4}, ResizeMode::kNearest, 2, 2},
       [](LoadedNet& r, auto& in) { r.tensor(in[0]).dims.w = 0; },
       kBadArgument,
       "[ERROR] The source of the crop is empty."},
      {"nearest from no rows",
       Form::kI420,
       {{0, 0, 4, 4}, ResizeMode::kNearest, 2, 2},
       [](LoadedNet& r, auto& in) { r.tensor(in[0]).dims.h = 0; },
       kBadArgument,
       "[ERROR] The source of the crop is empty."},
      {"nearest from a YUYV row of one byte",
       Form::kYuyv,
       {{0, 0, 4, 4}, ResizeMode::kNearest, 2, 2},
       [](LoadedNet& r, auto& in) { r.tensor(in[0]).dims.w = 1; },
       kBadArgument,
       "[ERROR] The source of the crop is empty."},
      {"YV12 of floats",
       Form::kYv12,
       {{0, 0, 4, 4}, ResizeMode::kNearest, 2, 2},
       [](LoadedNet& r, auto& in) { r.tensor(in[0]).type = DataTypeCode::kFloat32; },
       kBadArgument,
       "[ERROR] Unsupported Data Type (FLOAT) in Crop_YV12ToRGB_Resize."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetWriter net;
    const std::vector<Value> inputs = ImageInputs(net, c.form, 1, 4, 8);
    const Value rgb = writer::CropToRgbResize(LayerFor(c.form, Family::kCropResize), inputs, c.o);
    net.Output(rgb);
    LoadedNet run(net);
    if (c.spoil) c.spoil(run, inputs);
    ExpectRefusal(run, rgb, c.status, c.message);
  }
}

// Noise in every component, so that a sample read from the wrong place shows at any column.
test::Picture NoisePicture(int h, int w, int rows_per_chroma, uint32_t seed) {
  test::Random random(seed);
  test::Picture p = {h, w, std::max(h / rows_per_chroma, 1), std::max(w / 2, 1), {}, {}, {}};
  for (std::vector<uint8_t>* grid : {&p.y, &p.u, &p.v}) {
    grid->resize(grid == &p.y ? size_t(h) * w : size_t(p.chroma_rows) * p.chroma_columns);
    for (uint8_t& sample : *grid) sample = random.Byte();
  }
  return p;
}

// Rows so wide that chroma byte offsets pass 32,768 and 65,536, windows at their far ends, both modes.
// Every form, one tensor and several.
TEST(CropToRgbResize, FindsEverySampleOfRowsWiderThanSixteenBitsOfChroma) {
  const SizedResize cases[] = {
      {2, 40000, {{32700, 0, 2, 200}, ResizeMode::kBilinear, 2, 100}},
      {4, 40000, {{32701, 1, 3, 199}, ResizeMode::kBilinear, 5, 301}},  // odd origin, up
      {2, 65536, {{65336, 0, 2, 200}, ResizeMode::kBilinear, 2, 100}},  // the last pairs of 16-bit offsets
      {2, 65540, {{65300, 0, 2, 240}, ResizeMode::kBilinear, 2, 97}},   // and past them
      {2, 40000, {{32700, 0, 2, 7300}, ResizeMode::kNearest, 2, 100}},
      {2, 65540, {{1, 0, 2, 65538}, ResizeMode::kNearest, 2, 2}},  // a step of 32,769 columns
      {65540, 4, {{0, 1, 65538, 3}, ResizeMode::kNearest, 2, 2}},  // and of rows
  };
  for (const Form form : kEveryForm) {
    for (const auto& [h, w, o] : cases) {
      SCOPED_TRACE(testing::Message() << NameOf(form) << " " << h << " x " << w << " from column "
                                      << o.window.left << " mode " << static_cast<int>(o.mode));
      NetWriter net;
      const std::vector<Value> inputs = ImageInputs(net, form, 2, h, w);
      const Value rgb = writer::CropToRgbResize(LayerFor(form, Family::kCropResize), inputs, o);
      net.Output(rgb);
      LoadedNet run(net);
      std::vector<test::Picture> pictures;
      for (int n = 0; n < 2; ++n) {
        pictures.push_back(NoisePicture(h, w, Is420(form) ? 2 : 1, 11 + n));
        PackPicture(run, inputs, form, n, pictures.back());
      }
      ASSERT_EQ(run.Forward(rgb), kOk);
      const Dense<uint8_t> out = run.Read<uint8_t>(rgb);
      int wrong = 0;
      test::ForEachIndex(out.dims, [&](int n, int c, int, int y, int x) {
        const test::Rgb want = NaiveConvertedPixel(pictures[n], form, o, y, x);
        wrong += out.at(n, c, y, x) != std::array{want.r, want.g, want.b}[c];
      });
      EXPECT_EQ(wrong, 0) << "of " << out.values.size() << " values";
    }
  }
}

// The resizers as a caller runs them: the output shapes come from the layers' rules.
TEST(Resizers, GiveTheirResultsInAWholeNetwork) {
  const ResizeOptions down = {{3, 1, 5, 9}, ResizeMode::kBilinear, 4, 7};
  const ResizeOptions past_the_edges = {{5, 4, 9, 30}, ResizeMode::kNearest, 6, 11};
  for (const ResizeOptions& o : {down, past_the_edges}) {
    const Resized r = RunCropResize({2, 3, 10, 20}, o, Road::kWholeNetwork);
    ASSERT_EQ(r.status, kOk);
    EXPECT_EQ(test::Difference(r.out, NaiveCropResize(r.in, o)), "");
  }
  for (const Form form : {Form::kNv21, Form::kNv12Planes, Form::kI420, Form::kI420Planes, Form::kYv12,
                          Form::kYuv422p, Form::kYuv422pPlanes, Form::kYuyv}) {
    CheckCropToRgbResize(form, 10, 20, down, Road::kWholeNetwork);
    CheckCropToRgbResize(form, 10, 20, past_the_edges, Road::kWholeNetwork);
  }
}

}  // namespace
}  // namespace zeltora::nn
