/*
 * Tests colour conversion at two levels: the per-pixel rules, scalar and vector, and the network
 * layers that apply them to whole images in several YUV layouts. For YUV to RGB, Convert runs a
 * layer on generated pictures and CheckConversion compares the result with ExpectedRgb. For RGB to
 * YUV, ExpectedYuv lists byte offsets and values, and a YuvPlacement tells it whether rows lie as
 * in a padded tensor or as in a caller's buffer. The layer tests share one order: build with
 * NetWriter, name the output, load, fill or alter the loaded tensors, then run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "expect_refusal.h"
#include "netwriter/layers/image.h"
#include "nn/cpu/image/color_rules.h"
#include "yuv_forms.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using test::Dense;
using test::LoadedNet;
using test::Picture;
using test::Road;
using writer::NetWriter;
using writer::Value;

// Expected buffers start out filled with this byte, so it stands for "the layer wrote nothing
// here". The comparisons rely on output storage holding the same fill before a layer runs.
constexpr uint8_t kPoison = 0xFF;

// ---- The rules.

TEST(ColourRules, GiveTheWorkedExamples) {
  // The third row shows the clamp and the rounding: red is 255 + 1.402 * 127 = 433.05, cut to 255,
  // and green is 255 - 0.71414 * 127 = 164.30, giving 164. In the fourth row red and blue fall
  // below zero and become 0, while green is (0.34414 + 0.71414) * 128 = 135.46, giving 135.
  const struct {
    Yuv8 yuv;
    Rgb8 rgb;
  } to_rgb[] = {{{255, 128, 128}, {255, 255, 255}}, {{0, 128, 128}, {0, 0, 0}},
                {{255, 128, 255}, {255, 164, 255}}, {{0, 0, 0}, {0, 135, 0}},
                {{128, 60, 200}, {229, 100, 8}},    {{128, 200, 60}, {33, 152, 255}}};
  for (const auto& [yuv, rgb] : to_rgb) {
    const Rgb8 is = mf_Kivo_YuvToRgb_U8(yuv.y, yuv.u, yuv.v);
    EXPECT_EQ((std::array{is.r, is.g, is.b}), (std::array{rgb.r, rgb.g, rgb.b}))
        << int{yuv.y} << " " << int{yuv.u};
  }
  // Pure red reaches V = 128 + 0.5 * 255 = 255.5, which must stay at 255 instead of wrapping to 0
  // in a byte. Pure blue does the same to U.
  const struct {
    Rgb8 rgb;
    Yuv8 yuv;
  } to_yuv[] = {{{255, 255, 255}, {255, 128, 128}},
                {{0, 0, 0}, {0, 128, 128}},
                {{255, 0, 0}, {76, 85, 255}},
                {{0, 0, 255}, {29, 255, 107}}};
  for (const auto& [rgb, yuv] : to_yuv) {
    const Yuv8 is = mf_Kivo_RgbToYuv_U8(rgb.r, rgb.g, rgb.b);
    EXPECT_EQ((std::array{is.y, is.u, is.v}), (std::array{yuv.y, yuv.u, yuv.v}));
  }
  EXPECT_EQ(mf_Kivo_RgbToGray_U8(255, 255, 255), 255);
  // The darkest non-black grey must keep its value: weights that summed to slightly less than one,
  // followed by truncation, would turn it into 0.
  EXPECT_EQ(mf_Kivo_RgbToGray_U8(1, 1, 1), 1);
  EXPECT_EQ(mf_Kivo_RgbToGray_U8(255, 0, 0), 76);
  // The float form keeps values beyond the byte range, so red stays 433.054 here, where the U8
  // form gives 255.
  EXPECT_FLOAT_EQ(mf_Kivo_YuvToRgb_FL(255, 128, 255).r, 255 + 1.402f * 127);
  // The float input is chosen so that luma comes to about 127.9. The result 127 pins truncation;
  // rounding would give 128.
  EXPECT_EQ(mf_Kivo_RgbToYuv_FL(127.9f / 0.299f, 0, 0).y, 127);
  EXPECT_EQ(mf_Kivo_RgbToYuv_FL(-5, -5, -5).y, 0);
  // Converting NaN to an integer is undefined in C++, so the rule has to turn it into a number
  // first. This pins that number as 0.
  EXPECT_EQ(mf_Kivo_RgbToYuv_FL(NAN, 0, 0).y, 0);
}

TEST(ColourRules, AgreeWithBt601AndReturnEveryColourWithinOne) {
  int worst_forward = 0, worst_back = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const Yuv8 yuv = mf_Kivo_RgbToYuv_U8(r, g, b);
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        // The reference is clamped as well, because for saturated colours the unclamped value
        // reaches 255.5, which a byte cannot hold.
        const double u = std::clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 0.0, 255.0);
        const double v = std::clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b, 0.0, 255.0);
        // Taking the ceiling before the cast keeps fractions from being lost: a deviation of 0.3
        // counts as 1 and one of 1.01 counts as 2. The limit of 1 below therefore means a true
        // error of at most 1.0.
        worst_forward = std::max({worst_forward, static_cast<int>(std::ceil(std::abs(yuv.y - y))),
                                  static_cast<int>(std::ceil(std::abs(yuv.u - u))),
                                  static_cast<int>(std::ceil(std::abs(yuv.v - v)))});
        const Rgb8 back = mf_Kivo_YuvToRgb_U8(yuv.y, yuv.u, yuv.v);
        // The way back starts from rounded bytes, so exact equality cannot be asked. Red (255, 0,
        // 0) becomes (76, 85, 255), and 76 + 1.402 * 127 = 254.05 returns as 254, one off.
        worst_back = std::max({worst_back, std::abs(back.r - r), std::abs(back.g - g), std::abs(back.b - b)});
      }
    }
  }
  EXPECT_LE(worst_forward, 1);
  EXPECT_LE(worst_back, 1);
}

TEST(ColourRules, VectorFormsEqualTheScalarOnes) {
  // The fixed seed makes a failure repeatable. The 2000 rounds of eight lanes check 16000 triples.
  test::Random random(3);
  for (int round = 0; round < 2000; ++round) {
    uint8_t y[8], u[8], v[8];
    for (int i = 0; i < 8; ++i) y[i] = random.Byte(), u[i] = random.Byte(), v[i] = random.Byte();
    // The chroma terms are computed apart from the luma, and RgbOf then adds them to eight luma
    // values.
    const Rgb8x8 rgb = RgbOf(vld1_u8(y), ChromaTermsOf(vld1_u8(u), vld1_u8(v)));
    uint8_t r[8], g[8], b[8];
    vst1_u8(r, rgb.r);
    vst1_u8(g, rgb.g);
    vst1_u8(b, rgb.b);
    // The same random bytes now serve as red, green and blue, in that order. Any byte triple is a
    // valid input in either direction, so no second set is needed.
    const Chroma8x8 chroma = ChromaOf(vld1_u8(y), vld1_u8(u), vld1_u8(v));
    uint8_t luma[8], cu[8], cv[8];
    vst1_u8(luma, LumaOf(vld1_u8(y), vld1_u8(u), vld1_u8(v)));
    vst1_u8(cu, chroma.u);
    vst1_u8(cv, chroma.v);
    for (int i = 0; i < 8; ++i) {
      const test::Rgb want = test::NaiveYuvToRgb(y[i], u[i], v[i]);
      // Both directions are compared with the naive test formulas, lane by lane, so a swapped lane
      // or channel shows up as well as a rounding difference.
      ASSERT_EQ((std::array<int, 3>{r[i], g[i], b[i]}), (std::array{want.r, want.g, want.b}));
      const test::Yuv yuv = test::NaiveRgbToYuv(y[i], u[i], v[i]);
      ASSERT_EQ((std::array<int, 3>{luma[i], cu[i], cv[i]}), (std::array{yuv.y, yuv.u, yuv.v}));
    }
  }
}

// ---- YUV to RGB.

// The RGB of pixel (r, c), by the chroma that the form keeps for it.
test::Rgb ExpectedRgb(const Picture& p, Form form, int r, int c) {
  // In 4:2:0 two rows share one chroma row, so rows 2 and 3 both read chroma row 1; other forms
  // have one chroma row per picture row. The column is held to the last one kept: with 10 chroma
  // columns, pixel column 20 reads column 9 instead of 10.
  const int cr = Is420(form) ? r / 2 : r, cc = std::min(c / 2, p.chroma_columns - 1);
  return test::NaiveYuvToRgb(p.Y(r, c), p.U(cr, cc), p.V(cr, cc));
}

// Holds the result of one run together with the source pictures, one per batch item, from which
// the expected pixels are computed. Check the status before reading the pixels.
struct Converted {
  KivoStatus status;
  Dense<uint8_t> rgb;
  std::vector<Picture> pictures;
};

Converted Convert(Form form, int n, int h, int w, ChannelOrder order = ChannelOrder::kRgb,
                  Road road = Road::kLayerAlone) {
  // The callback adds the layer under test once the inputs for the form exist. The constant 11 is
  // the same for each call, which lets two conversions of equal size be compared with each other.
  PictureRun r = RunLayerOnPictures(form, n, h, w, 11, road, [&](const std::vector<Value>& inputs) {
    return writer::YuvToRgb(LayerFor(form, Family::kWhole), inputs, order);
  });
  return {r.status, std::move(r.out), std::move(r.pictures)};
}

void CheckConversion(Form form, int n, int h, int w, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << NameOf(form) << " " << n << " x " << h << " x " << w);
  const Converted c = Convert(form, n, h, w, ChannelOrder::kRgb, road);
  ASSERT_EQ(c.status, kOk);
  // Rounds the height down to even for 4:2:0, since its rows are converted in pairs. With h = 5
  // this gives 4, so row 4 is expected to be left unwritten; other forms have all their rows
  // converted.
  const int rows = Is420(form) ? h / 2 * 2 : h;
  for (int item = 0; item < n; ++item) {
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) {
        const std::array<int, 3> is = {c.rgb.at(item, 0, r, x), c.rgb.at(item, 1, r, x),
                                       c.rgb.at(item, 2, r, x)};
        if (r < rows) {
          const test::Rgb want = ExpectedRgb(c.pictures[item], form, r, x);
          ASSERT_EQ(is, (std::array{want.r, want.g, want.b})) << "at " << r << ", " << x;
        } else {
          // The three channels must still hold the fill, which shows that the unpaired row was
          // skipped and not filled with a guess.
          ASSERT_EQ(is, (std::array<int, 3>{kPoison, kPoison, kPoison})) << "the odd last row stays";
        }
      }
    }
  }
}

TEST(YuvToRgb, EveryFormGivesTheRgbOfItsPicture) {
  const Form forms[] = {Form::kNv21,       Form::kNv12,    Form::kNv21Planes,    Form::kNv12Planes,
                        Form::kNv21Rows,   Form::kI420,    Form::kI420Planes,    Form::kYv12,
                        Form::kYv12Planes, Form::kYuv422p, Form::kYuv422pPlanes, Form::kYuyv};
  // The widths cover a multiple of eight (16, 64), a remainder after whole groups of eight (10,
  // 37) and less than one group (3). Height 5 brings in the unpaired last row of 4:2:0, and the
  // batch of two checks the step from item to item.
  const struct {
    int n, h, w;
  } sizes[] = {{1, 4, 10}, {2, 6, 37}, {1, 5, 16}, {1, 2, 3}, {1, 8, 64}};
  for (const Form form : forms) {
    for (const auto& [n, h, w] : sizes) {
      // Not every form can hold every size, so unsuitable pairs are skipped without counting as
      // failures.
      if (TakesSize(form, h, w)) CheckConversion(form, n, h, w);
    }
  }
}

TEST(YuvToRgb, SecondChannelOrderSwapsTheOuterPlanes) {
  const Converted rgb = Convert(Form::kI420, 1, 4, 18);
  // Comparing the two runs pixel by pixel makes sense only if both convert the same pictures; they
  // differ in nothing but the channel order passed here.
  const Converted bgr = Convert(Form::kI420, 1, 4, 18, ChannelOrder::kBgr);
  ASSERT_EQ(bgr.status, kOk);
  test::ForEachIndex({1, 1, 4, 18}, [&](int, int, int, int y, int x) {
    EXPECT_EQ(bgr.rgb.at(0, 0, y, x), rgb.rgb.at(0, 2, y, x));
    EXPECT_EQ(bgr.rgb.at(0, 1, y, x), rgb.rgb.at(0, 1, y, x));
    EXPECT_EQ(bgr.rgb.at(0, 2, y, x), rgb.rgb.at(0, 0, y, x));
  });
}

TEST(YuvToRgb, Nv21GivesUnclampedFloats) {
  NetWriter net;
  const std::vector<Value> inputs = ImageInputs(net, Form::kNv21, 1, 4, 21);
  const Value rgb =
      writer::YuvToRgb(LayerCode::kNv21ToRgb, inputs, ChannelOrder::kRgb, DataTypeCode::kFloat32);
  net.Output(rgb);
  LoadedNet run(net);
  Picture p = test::SmoothPicture(4, 21, 2);
  // Pixel (0, 0) gets the largest luma and V with neutral U, so red must come out as 255 + 1.402 *
  // 127 = 433.054. A clamped output would stop at 255. The values have to be set before
  // PackPicture copies the picture into the inputs.
  p.y[0] = 255;
  p.u[0] = 128;
  p.v[0] = 255;
  PackPicture(run, inputs, Form::kNv21, 0, p);
  ASSERT_EQ(run.Forward(rgb), kOk);
  const Dense<float> out = run.Read<float>(rgb);
  test::ForEachIndex({1, 1, 4, 21}, [&](int, int, int, int y, int x) {
    // Width 21 is odd, so column 20 would ask for chroma column 10; the limit makes it use the
    // last column the picture has.
    const int cc = std::min(x / 2, p.chroma_columns - 1);
    const float fy = p.Y(y, x), fu = p.U(y / 2, cc) - 128.0f, fv = p.V(y / 2, cc) - 128.0f;
    ASSERT_EQ(out.at(0, 0, y, x), fy + 1.402f * fv);
    // Equality is exact, so the order of the float operations matters here. Summing the two chroma
    // products first and then subtracting them could round differently and fail the test.
    ASSERT_EQ(out.at(0, 1, y, x), fy - 0.34414f * fu - 0.71414f * fv);
    ASSERT_EQ(out.at(0, 2, y, x), fy + 1.772f * fu);
  });
  EXPECT_FLOAT_EQ(out.at(0, 0, 0, 0), 433.054f);
}

TEST(YuvToRgb, RefusesAFloatOutputWithoutRoomForItsPaddedPlanes) {
  NetWriter net;
  const std::vector<Value> inputs = ImageInputs(net, Form::kNv21, 1, 2, 1);
  const Value rgb =
      writer::YuvToRgb(LayerCode::kNv21ToRgb, inputs, ChannelOrder::kRgb, DataTypeCode::kFloat32);
  net.Output(rgb);
  LoadedNet run(net);
  // The record is altered after loading, so the network is built from valid shapes and it is
  // Forward that meets the fault. Two planes 4 floats apart span floats 0 to 7, and a third would
  // start at float 8.
  run.tensor(rgb).dims.c = 2;  // planes of 2 floats, 4 apart: the third would begin past the end
  testing::internal::CaptureStdout();
  EXPECT_EQ(run.Forward(rgb), kBadArgument);
  testing::internal::GetCapturedStdout();
  // The status alone would not show when the check happened; the untouched output shows that the
  // refusal came before the first write.
  EXPECT_TRUE(run.Untouched(rgb));
}

// ---- RGB to YUV.

struct Packed {
  LayerCode code;
  // Used twice: it is handed to the writer as the output layout, and it selects the chroma branch
  // in ExpectedYuv. A new packer needs a matching branch there.
  LayoutCode layout;
  const char* name;
};

constexpr Packed kPackers[] = {{LayerCode::kRgbToNv21, LayoutCode::kNv21, "NV21"},
                               {LayerCode::kRgbToI420, LayoutCode::kI420, "I420"},
                               {LayerCode::kRgbToYv12, LayoutCode::kYv12, "YV12"},
                               {LayerCode::kRgbToYuv422p, LayoutCode::kYuv422p, "YUV422P"},
                               {LayerCode::kRgbToYuyv, LayoutCode::kYuyv, "YUYV"}};

// Where a packer's planes lie: rows `pitch` bytes apart and items `item` apart; the rows of 4:2:0 chroma
// planes `chroma_pitch` apart and the second of them `second_chroma` after the first.
struct YuvPlacement {
  // All four are distances in bytes. The two chroma fields are read only for I420 and YV12; the
  // other layouts derive their chroma positions from pitch.
  ptrdiff_t pitch, item, chroma_pitch, second_chroma;
};

// In a tensor the 4:2:0 chroma keeps the luma's pitch, and each plane half the rows.
YuvPlacement TensorPlacement(const TensorRecord& tensor) {
  // With 6 rows, a luma plane spans 6 pitches. Each chroma plane has 3 rows at the same pitch, so
  // the second starts 3 pitches after the first, which is plane / 2.
  const ptrdiff_t pitch = test::PitchOf(tensor), plane = pitch * tensor.dims.h;
  return {pitch, PitchesOf(tensor).item, pitch, plane / 2};
}

// A caller's buffer has no padding, and 4:2:0 chroma planes of half the width.
YuvPlacement CallerPlacement(const Dims& dims, int width) {
  // The picture width is passed separately from dims.w, the bytes per row, because chroma rows are
  // half the picture's width. For 18 x 4, chroma rows lie 9 bytes apart and the second plane
  // starts 9 * 2 = 18 bytes after the first.
  const ptrdiff_t plane = ptrdiff_t{dims.w} * dims.h;
  return {dims.w, plane * dims.c, width / 2, ptrdiff_t{width / 2} * (dims.h / 2)};
}

// The bytes that a packer should write, and where.
std::vector<std::pair<ptrdiff_t, uint8_t>> ExpectedYuv(const Packed& packer, const Dense<uint8_t>& rgb,
                                                       const YuvPlacement& placed) {
  // Offsets count from the first byte of the first item. Bytes missing from the list are ones the
  // packer must leave alone, so callers fill their buffer with kPoison before applying it.
  std::vector<std::pair<ptrdiff_t, uint8_t>> bytes;
  const int h = rgb.dims.h, w = rgb.dims.w;
  const ptrdiff_t pitch = placed.pitch, item_pitch = placed.item, chroma_pitch = placed.chroma_pitch;
  const auto yuv = [&](int n, int y, int x) {
    return test::NaiveRgbToYuv(rgb.at(n, 0, y, x), rgb.at(n, 1, y, x), rgb.at(n, 2, y, x));
  };
  for (int n = 0; n < rgb.dims.n; ++n) {
    const ptrdiff_t item = n * item_pitch, plane = pitch * h;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // YUYV spends two bytes per pixel with luma on the even ones, so pixel 3 has its luma at
        // byte 6 of the row; elsewhere it is at byte 3.
        const ptrdiff_t luma = packer.layout == LayoutCode::kYuyv ? y * pitch + 2 * x : y * pitch + x;
        bytes.emplace_back(item + luma, static_cast<uint8_t>(yuv(n, y, x).y));
        // Chroma comes from odd columns only, so an odd width would leave its last column without
        // any. The callers pass even widths.
        if (x % 2 == 0) continue;
        const test::Yuv c = yuv(n, y, x);  // the right-hand pixel of its pair
        const int j = x / 2;
        switch (packer.layout) {
          case LayoutCode::kNv21:
            // In 4:2:0 the odd row of each pair supplies the chroma, so a 2 x 2 block is
            // represented by its bottom-right pixel, not by an average. Pixel (3, 5) fills chroma
            // row 1, pair 2.
            if (y % 2 == 1) {
              // V comes before U in each pair: pixel (1, 3) has j = 1 and writes V to byte 2 and U
              // to byte 3 of the first chroma row.
              bytes.emplace_back(item + plane + (y / 2) * pitch + 2 * j, c.v);
              bytes.emplace_back(item + plane + (y / 2) * pitch + 2 * j + 1, c.u);
            }
            break;
          case LayoutCode::kI420:
          case LayoutCode::kYv12: {
            // YV12 stores the V plane first and I420 the U plane first. Only the offset of the
            // second plane changes sides; rows and columns are the same for both.
            const bool yv12 = packer.layout == LayoutCode::kYv12;
            const ptrdiff_t second = placed.second_chroma;
            if (y % 2 == 1) {
              bytes.emplace_back(item + plane + (yv12 ? second : 0) + (y / 2) * chroma_pitch + j, c.u);
              bytes.emplace_back(item + plane + (yv12 ? 0 : second) + (y / 2) * chroma_pitch + j, c.v);
            }
            break;
          }
          case LayoutCode::kYuv422p: {
            // Two chroma rows of w / 2 bytes share one pitch, side by side. With w = 10, picture
            // row 3 lands in pitch row 1, starting at byte 5. Each chroma plane thus takes half
            // the bytes of the luma plane, which is why V starts plane / 2 after U.
            const ptrdiff_t at = (y / 2) * pitch + (y % 2) * (w / 2) + j;
            bytes.emplace_back(item + plane + at, c.u);
            bytes.emplace_back(item + plane + plane / 2 + at, c.v);
            break;
          }
          // Takes any layout not named above and treats it as YUYV. Pair 1 covers pixels 2 and 3:
          // their lumas are at bytes 4 and 6, U is at 5 and V at 7.
          default:
            bytes.emplace_back(item + y * pitch + 4 * j + 1, c.u);
            bytes.emplace_back(item + y * pitch + 4 * j + 3, c.v);
        }
      }
    }
  }
  return bytes;
}

TEST(RgbToYuv, EveryPackerWritesTheRuleOfTheRightHandPixelAndNothingElse) {
  const struct {
    int n, h, w;
  } sizes[] = {{1, 2, 10}, {2, 6, 34}, {1, 4, 16}, {1, 2, 2}};
  for (const Packed& packer : kPackers) {
    for (const auto& [n, h, w] : sizes) {
      SCOPED_TRACE(testing::Message() << packer.name << " " << n << " x " << h << " x " << w);
      NetWriter net;
      const Value in = net.Input({n, 3, h, w}, {DataTypeCode::kUint8});
      const Value yuv = writer::RgbToYuv(packer.code, in, packer.layout);
      net.Output(yuv);
      LoadedNet run(net);
      test::Random random(5);
      const Dense<uint8_t> rgb = test::RandomBytes(random, {n, 3, h, w});
      run.Write(in, rgb);
      ASSERT_EQ(run.Forward(yuv), kOk);
      const TensorRecord& out = run.tensor(yuv);
      const std::span<std::byte> storage = run.Storage(yuv);
      // The buffer covers the whole storage, padding and surroundings included, so a write outside
      // the picture's own bytes makes the comparison fail.
      std::vector<uint8_t> expected(storage.size(), kPoison);
      // The tensor's first byte need not be the first byte of its storage, so offsets are shifted
      // by the distance between them. The checked at() below throws if an offset still falls
      // outside.
      const ptrdiff_t base = test::BytesOf(out) - reinterpret_cast<uint8_t*>(storage.data());
      for (const auto& [at, value] : ExpectedYuv(packer, rgb, TensorPlacement(out)))
        expected.at(base + at) = value;
      std::vector<uint8_t> is(storage.size());
      std::memcpy(is.data(), storage.data(), is.size());
      ASSERT_EQ(is, expected);
    }
  }
}

TEST(RgbToYuv, FloatNv21TruncatesTheLimitedRule) {
  NetWriter net;
  const Dims dims = {1, 3, 2, 13};
  const Value in = net.Input(dims);
  const Value yuv = writer::RgbToYuv(LayerCode::kRgbToNv21, in, LayoutCode::kNv21);
  net.Output(yuv);
  LoadedNet run(net);
  test::Random random(9);
  // The range runs past both ends of a byte, so the clamp is exercised at 0 and at 255.
  Dense<float> rgb = test::RandomFloats(random, dims, -20, 280);
  rgb.at(0, 0, 1, 1) = 100.9f;
  run.Write(in, rgb);
  ASSERT_EQ(run.Forward(yuv), kOk);
  const TensorRecord& out = run.tensor(yuv);
  const uint8_t* bytes = test::BytesOf(out);
  const ptrdiff_t p = test::PitchOf(out);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 13; ++x) {
      const float r = rgb.at(0, 0, y, x), g = rgb.at(0, 1, y, x), b = rgb.at(0, 2, y, x);
      // Clamping comes before the cast: -3.5 becomes 0 and 100.9 becomes 100. Casting first would
      // lose nothing to rounding either, but the limits keep the later byte comparison in range.
      const auto limited = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 255.0f)); };
      ASSERT_EQ(bytes[y * p + x], limited(0.299f * r + 0.587f * g + 0.114f * b));
      if (y == 1 && x % 2 == 1) {
        // The chroma row follows the two luma rows, hence 2 * p. For odd x the pair starts at x -
        // 1, so V is there and U is at x. Column 12 of this 13-wide image has no right-hand
        // partner and only its luma is checked.
        ASSERT_EQ(bytes[2 * p + x - 1], limited(0.5f * r - 0.4187f * g - 0.0813f * b + 128));
        ASSERT_EQ(bytes[2 * p + x], limited(-0.1687f * r - 0.3313f * g + 0.5f * b + 128));
      }
    }
  }
}

TEST(RgbToYuv, RoundTripsThroughTheWholeImageConverters) {
  const struct {
    LayerCode to, back;
    LayoutCode layout;
  } pairs[] = {{LayerCode::kRgbToNv21, LayerCode::kNv21ToRgb, LayoutCode::kNv21},
               {LayerCode::kRgbToYuv422p, LayerCode::kYuv422pToRgb, LayoutCode::kYuv422p}};
  // A single flat colour gives all pixels the same chroma, so which pixel supplies it has no
  // effect. Here YUV is (118, 78, 108), which returns as (90, 149, 29): a total deviation of 2,
  // within the limit of 3 below.
  constexpr int kColour[] = {90, 150, 30};
  const test::Yuv yuv = test::NaiveRgbToYuv(kColour[0], kColour[1], kColour[2]);
  const test::Rgb back = test::NaiveYuvToRgb(yuv.y, yuv.u, yuv.v);
  const int want[] = {back.r, back.g, back.b};
  for (const auto& [to, from, layout] : pairs) {
    NetWriter net;
    const Dims dims = {1, 3, 4, 24};
    const Value in = net.Input(dims, {DataTypeCode::kUint8});
    // The packer's output tensor feeds the converter directly, so the two layers must agree on
    // pitch and plane positions as well as on the colour rule.
    net.Output(writer::YuvToRgb(from, {writer::RgbToYuv(to, in, layout)}));
    LoadedNet run(net);
    Dense<uint8_t> colour(dims), expected(dims);
    test::ForEachIndex(dims, [&](int n, int c, int, int y, int x) {
      colour.at(n, c, y, x) = static_cast<uint8_t>(kColour[c]);
      expected.at(n, c, y, x) = static_cast<uint8_t>(want[c]);
    });
    ASSERT_EQ(run.Run(colour), kOk);
    EXPECT_EQ(test::Difference(run.Output<uint8_t>(), expected), "");
    EXPECT_LE(
        std::abs(want[0] - kColour[0]) + std::abs(want[1] - kColour[1]) + std::abs(want[2] - kColour[2]), 3);
  }
}

TEST(RgbToYuv, WriterRefusesTheWideChromaIntoAConverter) {
  NetWriter net;
  const Value in = net.Input({1, 3, 4, 8}, {DataTypeCode::kUint8});
  net.Output(writer::YuvToRgb(LayerCode::kI420ToRgb,
                              {writer::RgbToYuv(LayerCode::kRgbToI420, in, LayoutCode::kI420)}));
  // The refusal is expected while the network is being loaded, before anything could run. The
  // graph is built outside the macro, so an exception thrown there would fail the test.
  EXPECT_THROW(LoadedNet run(net), writer::WriteError);
}

// ---- Failures.

TEST(ImageConversions, RefuseWhatTheyCannotConvertBeforeWriting) {
  const struct {
    const char* what;
    LayerCode code;
    Form form;
    // Receives the loaded network, the input values and the output value, and breaks one property.
    // Doing this after loading lets the fault reach the layer's own checks.
    std::function<void(LoadedNet&, const std::vector<Value>&, Value)> spoil;
    KivoStatus status;
    const char* message;
  } cases[] = {
      {"order 2", LayerCode::kNv21ToRgb, Form::kNv21,
       [](LoadedNet& r, auto&, Value y) {
         r.params<ColorConvertLayerParams>(y).channel_order = ChannelOrder{2};
       },
       kUnsupported, "[ERROR] Unsupported Input Data Layout."},
      {"NV21 chroma of layout 40", LayerCode::kNv21ToRgb, Form::kNv21Planes,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[1]).layout = LayoutCode::kUPlane; }, kBadArgument,
       "[ERROR] Unsupported input's layout (39, 40) in NV21ToRGB_U8_Neon.\n"},
      {"NV21 chroma of other rows", LayerCode::kNv21ToRgb, Form::kNv21Planes,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[1]).dims.h = 1; }, kBadArgument,
       "[ERROR] The parameter is wrong in NV21ToRGB_U8_Neon (B:1 1, C:1 1, H:1 4, W:8 8).\n"},
      {"I420 of one plane", LayerCode::kI420ToRgb, Form::kI420,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[0]).dims.c = 1; }, kBadArgument,
       "[ERROR] A plane of the image lies outside its tensor."},
      {"I420 of floats", LayerCode::kI420ToRgb, Form::kI420,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[0]).type = DataTypeCode::kFloat32; }, kUnsupported,
       "[ERROR] Unsupported I420ToRGB(FL)"},
      {"I420 of float16", LayerCode::kI420ToRgb, Form::kI420,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[0]).type = DataTypeCode::kFloat16; }, kBadArgument,
       "[ERROR] Wrong input data type in I420TORGB."},
      {"I420 into floats", LayerCode::kI420ToRgb, Form::kI420,
       [](LoadedNet& r, auto&, Value y) { r.tensor(y).type = DataTypeCode::kFloat32; }, kUnsupported,
       "[ERROR] The output of I420ToRGB should have the data type of its input.\n"},
      {"YV12 to floats", LayerCode::kYv12ToRgb, Form::kYv12,
       [](LoadedNet& r, auto&, Value y) { r.tensor(y).type = DataTypeCode::kFloat32; }, kUnsupported,
       "[ERROR] Unsupported YV12ToRGB (FL)."},
      {"YV12 of layout 24", LayerCode::kYv12ToRgb, Form::kYv12,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[0]).layout = LayoutCode::kI420; }, kUnsupported,
       "[ERROR] Unsupported Input Data Layout (datalayout:24, chlorder:0).\n"},
      {"YUYV order 3", LayerCode::kYuyvToRgb, Form::kYuyv,
       [](LoadedNet& r, auto&, Value y) {
         r.params<ColorConvertLayerParams>(y).channel_order = ChannelOrder{3};
       },
       kUnsupported, "[ERROR] Unsupported Output Data Layout in YUYVTORGB."},
      {"YUV422P chroma tensor too short", LayerCode::kYuv422pToRgb, Form::kYuv422pPlanes,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[2]).dims.h = 1; }, kBadArgument,
       "[ERROR] A plane of the image lies outside its tensor."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetWriter net;
    // Each case starts from a valid 4 x 8 picture, so the single change made by spoil is what
    // causes the refusal. NV21 chroma should have 4 / 2 = 2 rows here, for instance, and its case
    // sets 1.
    const std::vector<Value> inputs = ImageInputs(net, c.form, 1, 4, 8);
    const Value rgb = writer::YuvToRgb(c.code, inputs);
    net.Output(rgb);
    LoadedNet run(net);
    c.spoil(run, inputs, rgb);
    ExpectRefusal(run, rgb, c.status, c.message);
  }
}

// Whichever tensor's N counts the items, none is done before the channel order is looked at.
TEST(ImageConversions, AnEmptyBatchIsDoneBeforeTheChannelOrderIsChecked) {
  for (const Form form :
       {Form::kNv21, Form::kNv12Planes, Form::kI420, Form::kYv12Planes, Form::kYuv422p, Form::kYuyv}) {
    SCOPED_TRACE(NameOf(form));
    NetWriter net;
    const std::vector<Value> inputs = ImageInputs(net, form, 1, 4, 8);
    const Value rgb = writer::YuvToRgb(LayerFor(form, Family::kWhole), inputs);
    net.Output(rgb);
    LoadedNet run(net);
    // The NV21 case of the previous test shows this order being refused when there are items. Here
    // it must have no effect, which fixes the sequence of the two checks.
    run.params<ColorConvertLayerParams>(rgb).channel_order = ChannelOrder{2};
    ExpectAnEmptyBatchDone(run, inputs, rgb);
  }
}

TEST(ImageConversions, PackersRefuseOddSizesAndWrongTypes) {
  const struct {
    LayerCode code;
    Dims dims;
    DataTypeCode out;
    KivoStatus status;
    const char* message;
  } cases[] = {
      {LayerCode::kRgbToI420, {1, 3, 4, 641}, DataTypeCode::kUint8, kBadArgument, "even"},
      {LayerCode::kRgbToNv21,
       {1, 3, 481, 8},
       DataTypeCode::kUint8,
       kUnsupported,
       "[ERROR] The height of NV21 should be even in RGBTONV21."},
      {LayerCode::kRgbToYuv422p,
       {1, 3, 4, 7},
       DataTypeCode::kUint8,
       kBadArgument,
       "[ERROR] The height or width of output should be even in RGBTOYUV422P"},
      {LayerCode::kRgbToYuyv,
       {1, 3, 4, 8},
       DataTypeCode::kFloat32,
       kUnsupported,
       "[ERROR] Unsupported data type in FixedBits RGBToYUYV!"},
      {LayerCode::kRgbToYv12,
       {1, 3, 4, 8},
       DataTypeCode::kInt32,
       kUnsupported,
       "Unsupported data type in RGBToYV12 OpEnv!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    NetWriter net;
    const Value in = net.Input(c.dims, {DataTypeCode::kUint8});
    const Value yuv = writer::RgbToYuv(c.code, in, LayoutCode::kNchw);
    net.Output(yuv);
    LoadedNet run(net);
    // The type is replaced in the loaded record, so the packer itself meets the wrong output type
    // when it runs.
    run.tensor(yuv).type = c.out;
    // Capture has to begin before Forward and be read right after it, since the refusal's message
    // goes to standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.Forward(yuv), c.status);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr(c.message));
    // The size cases also require an output without any writes; cases with a replaced type are
    // judged by status and message alone.
    if (c.out == DataTypeCode::kUint8) {
      EXPECT_TRUE(run.Untouched(yuv));
    }
  }
}

// The conversions as a caller runs them: the caller's buffers go in and come out without padding, and the
// output shapes come from the layers' rules.
TEST(ImageConversions, GiveTheirResultsInAWholeNetwork) {
  const Form forms[] = {Form::kNv21,       Form::kNv12Planes,    Form::kI420,
                        Form::kI420Planes, Form::kYv12,          Form::kYv12Planes,
                        Form::kYuv422p,    Form::kYuv422pPlanes, Form::kYuyv};
  for (const Form form : forms) {
    // Heights are even here, so no row is left unconverted. The batch of two also checks that each
    // item is read from its own place in the caller's buffer.
    CheckConversion(form, 2, 6, 38, Road::kWholeNetwork);
    CheckConversion(form, 1, 4, 16, Road::kWholeNetwork);  // rows that the input may bind
  }
  for (const Packed& packer : kPackers) {
    SCOPED_TRACE(packer.name);
    const Dims dims = {2, 3, 4, 18};
    NetWriter net;
    net.Output(writer::RgbToYuv(packer.code, net.Input(dims, {DataTypeCode::kUint8}), packer.layout));
    LoadedNet run(net);
    test::Random random(5);
    const Dense<uint8_t> rgb = test::RandomBytes(random, dims);
    ASSERT_EQ(run.Run(rgb), kOk);
    const Dense<uint8_t> out = run.Output<uint8_t>();
    // Bytes that ExpectedYuv does not list must still hold the fill. If an 18 x 4 item of 4:2:0
    // has dims.c = 2, it spans 144 bytes, of which 72 are luma and 36 chroma, and the remaining 36
    // are checked as unwritten.
    std::vector<uint8_t> expected(out.values.size(), kPoison);
    for (const auto& [at, value] : ExpectedYuv(packer, rgb, CallerPlacement(out.dims, dims.w)))
      expected.at(at) = value;
    EXPECT_EQ(out.values, expected);
  }
}

}  // namespace
}  // namespace zeltora::nn
