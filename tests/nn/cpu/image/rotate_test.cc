/*
 * These tests compare the rotating crop layers with a slow recomputation of every output pixel.
 * NaivePosition turns an output index into a 16.16 source position, NaiveBlend16 mixes the four
 * pixels around it, and the checkers then convert the blend to RGB or gray, or take it as it is.
 * The two checkers compare for equality, so the float rounding, the truncations and the order of
 * steps in the naive code are part of what is tested. Each network is built with NetWriter, loaded
 * into a LoadedNet, and run either one layer at a time or as a whole.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "expect_refusal.h"
#include "netwriter/layers/image.h"
#include "nn/cpu/image/image_operators.h"
#include "yuv_forms.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using test::Dense;
using test::LoadedNet;
using test::Picture;
using test::Road;
using writer::NetWriter;
using writer::RotateOptions;
using writer::Value;

// The walk as a closed form in 64 bits: where output (i, j) samples, or nothing.
struct Position {
  // When this is false the other fields may lie outside the source, so callers test it before they
  // sample.
  bool inside;
  int r0, c0, fx, fy;
};

// The float roundings here decide the low bits of the fixed-point result. Regrouping a product or
// widening a variable to double can move a sample by 1/65536 and break the equality checks.
Position NaivePosition(const RotateOptions& o, int i, int j, int source_h, int source_w) {
  const float theta = static_cast<float>(o.angle * 3.141592653 / 180.0);
  const float c = static_cast<float>(std::cos(double{theta})),
              s = static_cast<float>(std::sin(double{theta}));
  const float sy = o.scale * o.crop_h / o.out_h, sx = o.scale * o.crop_w / o.out_w;
  // Truncates toward zero, so a step smaller than 1/65536 becomes 0. At 90 degrees the float
  // cosine is about -4e-8 rather than 0, and this keeps it from adding any drift along a row.
  const auto fix = [](float v) { return static_cast<int64_t>(std::trunc(double{v} * 65536)); };
  const float ox = static_cast<float>(o.out_x), oy = static_cast<float>(o.out_y);
  // The start is chosen so that output point (out_x, out_y) lands on (source_x, source_y). For the
  // quarter turn in kWalks, x0 = 6 - 4 = 2 and y0 = 4 + 6 = 10, so output (i, j) samples column 2
  // + i and row 10 - j.
  const int64_t x0 = fix(o.source_x - ((sx * c) * ox + (sy * s) * oy));
  const int64_t y0 = fix(o.source_y - ((sy * c) * oy + (sx * s) * -ox));
  const int64_t x = x0 + i * fix(sy * s) + j * fix(sx * c);
  const int64_t y = y0 + i * fix(sy * c) - j * fix(sx * s);
  // The blend also reads column c0 + 1 and row r0 + 1, so the last column and row cannot be a
  // start. With 12 columns the largest c0 is 10; a position exactly on column 11 counts as outside
  // even though its fraction is 0.
  const bool inside = x >= 0 && y >= 0 && (x >> 16) < source_w - 1 && (y >> 16) < source_h - 1;
  return {inside, static_cast<int>(y >> 16), static_cast<int>(x >> 16), static_cast<int>(x & 0xFFFF),
          static_cast<int>(y & 0xFFFF)};
}

// Blends along the row first and then down the column, dropping the fraction after each step, so
// swapping the two directions can change the result. The 64-bit arguments hold 65535 * 65535,
// which a signed 32-bit product cannot.
int NaiveBlend16(int64_t a, int64_t b, int64_t c, int64_t d, int64_t fx, int64_t fy, int64_t high = 255) {
  const auto lerp = [](int64_t p, int64_t q, int64_t f) {
    const int64_t v = (q - p) * f;
    // Rounds down for both signs without shifting a negative number. From 10 to 9 with f = 1, v is
    // -1 and the step is -1, giving 9; plain division would give 0 and leave 10.
    return p + (v >= 0 ? v >> 16 : -((-v + 65535) >> 16));
  };
  return static_cast<int>(std::clamp<int64_t>(lerp(lerp(a, b, fx), lerp(c, d, fx), fy), 0, high));
}

// Tests also pick entries by index: 0 and 2 for whole-pixel moves, 3 and 4 for other runs. Add new
// walks at the end.
const RotateOptions kWalks[] = {
    {8, 12, 0, 6, 4, 6, 4, 1, 8, 12},        // the identity, less the last row and column
    {8, 12, 0, 9, 5, 6, 4, 1, 8, 12},        // a shift by (3, 1)
    {8, 12, 90, 6, 4, 6, 4, 1, 8, 12},       // a quarter turn
    {7, 9, 33, 9, 5, 5, 3, 1.3f, 6, 11},     // turned and scaled
    {9, 13, -140, 8, 6, 6, 4, 0.7f, 9, 13},  // beyond the edges
};

// Runs two different pictures in one batch, so a wrong offset to the second item shows up as wrong
// pixels.
void CheckYuvRotation(Form form, int h, int w, const RotateOptions& o, Road road = Road::kLayerAlone) {
  SCOPED_TRACE(testing::Message() << NameOf(form) << " " << h << " x " << w << " angle " << o.angle);
  const PictureRun r = RunLayerOnPictures(form, 2, h, w, 31, road, [&](const std::vector<Value>& inputs) {
    return writer::CropRotateResize(LayerFor(form, Family::kRotate), inputs, o);
  });
  ASSERT_EQ(r.status, kOk);
  for (int n = 0; n < 2; ++n) {
    const Picture& p = r.pictures[n];
    // Each of the four neighbours takes the chroma of its own position. Luma row 5 uses chroma row
    // 2 in a 4:2:0 form and row 5 otherwise. With 8 chroma columns, luma column 16 would ask for
    // column 8 and is held at 7.
    const auto yuv = [&](int row, int c) {
      const int cr = std::min(Is420(form) ? row / 2 : row, p.chroma_rows - 1),
                cc = std::min(c / 2, p.chroma_columns - 1);
      return std::array<int, 3>{p.Y(row, c), p.U(cr, cc), p.V(cr, cc)};
    };
    for (int i = 0; i < o.out_h; ++i) {
      for (int j = 0; j < o.out_w; ++j) {
        const Position at = NaivePosition(o, i, j, h, w);
        // Outside the source the expected RGB is zero itself; it does not pass through the YUV
        // conversion.
        std::array<int, 3> want = {0, 0, 0};
        if (at.inside) {
          const auto a = yuv(at.r0, at.c0), b = yuv(at.r0, at.c0 + 1), c = yuv(at.r0 + 1, at.c0),
                     d = yuv(at.r0 + 1, at.c0 + 1);
          std::array<int, 3> blended;
          for (int k = 0; k < 3; ++k) blended[k] = NaiveBlend16(a[k], b[k], c[k], d[k], at.fx, at.fy);
          // Conversion follows the blend. Converting the four neighbours first and blending the
          // RGB values would round and clamp differently.
          const test::Rgb rgb_want = test::NaiveYuvToRgb(blended[0], blended[1], blended[2]);
          want = {rgb_want.r, rgb_want.g, rgb_want.b};
        }
        ASSERT_EQ((std::array<int, 3>{r.out.at(n, 0, i, j), r.out.at(n, 1, i, j), r.out.at(n, 2, i, j)}),
                  want)
            << "item " << n << " at " << i << ", " << j;
      }
    }
  }
}

TEST(CropRotateResize, YuvSourcesFollowTheWalkBlendAndRule) {
  const Form forms[] = {Form::kNv21,       Form::kNv12Planes,    Form::kI420,
                        Form::kI420Planes, Form::kYv12,          Form::kYv12Planes,
                        Form::kYuv422p,    Form::kYuv422pPlanes, Form::kYuyv};
  for (const auto& [h, w] : {std::pair{12, 18}, std::pair{11, 17}}) {  // odd sizes clamp to the last chroma
    for (const Form form : forms) {
      // At 11 x 17 this drops kNv12Planes and kYuv422pPlanes; the other forms run at both sizes.
      if (!TakesSize(form, h, w)) continue;
      for (const RotateOptions& o : kWalks) CheckYuvRotation(form, h, w, o);
    }
  }
}

TEST(CropRotateResize, TheIdentityAndAQuarterTurnMovePixelsWhole) {
  NetWriter net;
  const Dims dims = {1, 1, 8, 12};
  const Value x = net.Input(dims, writer::Quantized(1, 0));
  const Value same = writer::CropRotateResize(LayerCode::kCropYPlaneToGrayRotateResize, {x}, kWalks[0]);
  const Value turned = writer::CropRotateResize(LayerCode::kCropYPlaneToGrayRotateResize, {x}, kWalks[2]);
  net.Output(same);
  net.Output(turned);
  LoadedNet run(net);
  test::Random random(12);
  const Dense<uint8_t> in = test::RandomBytes(random, dims);
  run.Write(x, in);
  ASSERT_EQ(run.Forward(same), kOk);
  ASSERT_EQ(run.Forward(turned), kOk);
  const Dense<uint8_t> a = run.Read<uint8_t>(same), b = run.Read<uint8_t>(turned);
  test::ForEachIndex(a.dims, [&](int, int, int, int i, int j) {
    ASSERT_EQ(a.at(0, 0, i, j), i < 7 && j < 11 ? in.at(0, 0, i, j) : 0) << i << ", " << j;
  });
  // A quarter turn: one column right is one source row up.
  test::ForEachIndex(b.dims, [&](int, int, int, int i, int j) {
    const int r = 10 - j, c = i + 2;
    // Source pixels on the border are skipped and a difference of 1 is allowed, since a position
    // 1/65536 short of a whole pixel blends in a trace of its neighbour.
    if (r >= 1 && r < 7 && c >= 1 && c < 11) {
      ASSERT_NEAR(b.at(0, 0, i, j), in.at(0, 0, r, c), 1) << i << ", " << j;
    }
  });
}

struct PlaneRotation {
  LayerCode code;
  int channels;
  DataTypeCode type;
  // YUYV stores luma in every second byte, so its tensor is twice as wide as the picture and pixel
  // column 5 is read from byte 10.
  int bytes_per_pixel;  // of a source row
};

constexpr PlaneRotation kPlaneRotations[] = {
    {LayerCode::kCropRgbToGrayRotateResize, 3, DataTypeCode::kUint8, 1},
    {LayerCode::kCropYuyvToGrayRotateResize, 1, DataTypeCode::kUint8, 2},
    {LayerCode::kCropYPlaneToGrayRotateResize, 1, DataTypeCode::kUint8, 1},
    {LayerCode::kCropRotateResize, 3, DataTypeCode::kUint8, 1},
    {LayerCode::kCropRotateResize, 1, DataTypeCode::kUint16, 1}};

template <class T>
Dense<T> RotatedPlanes(const PlaneRotation& c, const RotateOptions& o, const Dense<T>& in, Road road) {
  NetWriter net;
  const Value x = net.Input(in.dims, {c.type});
  const Value y = writer::CropRotateResize(c.code, {x}, o);
  net.Output(y);
  LoadedNet run(net);
  if (road == Road::kWholeNetwork) {
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(run.Run(in), kOk);
    return run.Output<T>();
  }
  run.Write(x, in);
  EXPECT_EQ(run.Forward(y), kOk);
  return run.Read<T>(y);
}

template <class T>
void CheckPlaneRotation(const PlaneRotation& c, const RotateOptions& o, Road road, int h, int w) {
  SCOPED_TRACE(testing::Message() << "layer " << static_cast<int>(c.code) << " angle " << o.angle << ", " << h
                                  << " x " << w);
  const Dims dims = {1, c.channels, h, w * c.bytes_per_pixel};
  const int high = std::is_same_v<T, uint16_t> ? 65535 : 255;
  test::Random random(13);
  const Dense<T> in(dims, random.Ints<T>(ElementCount(dims), 0, high));
  const Dense<T> out = RotatedPlanes(c, o, in, road);
  const auto sample = [&](int plane, int r, int col) { return in.at(0, plane, r, col * c.bytes_per_pixel); };
  const bool gray = c.code == LayerCode::kCropRgbToGrayRotateResize;
  ASSERT_EQ(out.dims, (Dims{1, gray ? 1 : c.channels, o.out_h, o.out_w}));
  for (int plane = 0; plane < out.dims.c; ++plane) {
    for (int i = 0; i < o.out_h; ++i) {
      for (int j = 0; j < o.out_w; ++j) {
        const Position at = NaivePosition(o, i, j, h, w);
        const auto blend = [&](int k) {
          return NaiveBlend16(sample(k, at.r0, at.c0), sample(k, at.r0, at.c0 + 1),
                              sample(k, at.r0 + 1, at.c0), sample(k, at.r0 + 1, at.c0 + 1), at.fx, at.fy,
                              high);
        };
        int want = 0;
        if (at.inside && gray) {
          // The weights add up to 65536, so white stays 255, while pure red gives 19595 * 255 >>
          // 16 = 76. Each channel is blended and truncated before it is weighted.
          want = (19595 * blend(0) + 38470 * blend(1) + 7471 * blend(2)) >> 16;
        } else if (at.inside) {
          want = blend(plane);
        }
        ASSERT_EQ(out.at(0, plane, i, j), want) << "plane " << plane << " at " << i << ", " << j;
      }
    }
  }
}

// Picks the element type from the table entry, since the template cannot deduce it from a runtime
// value.
void CheckPlaneRotation(const PlaneRotation& c, const RotateOptions& o, Road road = Road::kLayerAlone,
                        int h = 10, int w = 14) {
  if (c.type == DataTypeCode::kUint16) {
    CheckPlaneRotation<uint16_t>(c, o, road, h, w);
  } else {
    CheckPlaneRotation<uint8_t>(c, o, road, h, w);
  }
}

TEST(CropRotateResize, GrayAndPlainPlanesFollowTheNaiveWalk) {
  for (const PlaneRotation& c : kPlaneRotations) {
    for (const RotateOptions& o : kWalks) CheckPlaneRotation(c, o);
  }
}

// Positions of 32,768 columns or rows and more, which a 16.16 walk in 32 bits cannot hold: straight, turned
// a quarter, and across the edge.
TEST(CropRotateResize, WalksSourcesOfMoreThan32768ColumnsOrRows) {
  // The first case starts at column 32800 - 32 = 32768, which is 2^31 in 16.16 and one more than a
  // signed 32-bit integer holds. In the second, the walk starts at column 39970 and leaves the
  // source from output column 29 on.
  const struct {
    int h, w;
    RotateOptions o;
  } cases[] = {
      {4, 40000, {3, 64, 0, 32800, 1, 32, 1, 1, 3, 64}},
      {4, 40000, {3, 40, 0, 39990, 1, 20, 1, 1, 3, 40}},  // past the last column
      {40000, 4, {3, 40, 90, 1, 32800, 20, 1, 1, 3, 40}},
      {40000, 6, {64, 4, 0, 2, 32800, 2, 32, 1, 64, 4}},
      {6, 70000, {4, 600, 33, 66000, 3, 300, 2, 1.5f, 4, 600}},
  };
  for (const auto& [h, w, o] : cases) {
    for (const Form form : {Form::kNv21, Form::kNv12Planes, Form::kI420, Form::kYv12Planes, Form::kYuv422p,
                            Form::kYuv422pPlanes, Form::kYuyv}) {
      if (TakesSize(form, h, w)) CheckYuvRotation(form, h, w, o);
    }
    for (const PlaneRotation& c : kPlaneRotations) CheckPlaneRotation(c, o, Road::kLayerAlone, h, w);
  }
}

TEST(CropRotateResize, BlendsSixteenBitsWithoutOverflow) {
  // 65535 * 65535 is 4294836225, beyond a signed 32-bit integer, and shifting it right by 16 gives
  // 65534. The 8-bit case is 127.5 with its fraction dropped.
  EXPECT_EQ(mf_Kivo_BilinearInterp_U16(0, 0, 65535, 65535, 0, 65535, 16), 65534u);
  EXPECT_EQ(mf_Kivo_BilinearInterp_U8(0, 255, 0, 255, 32768, 0, 16), 127u);
}

TEST(CropRotateResize, RefusesWhatItCannotRotateBeforeWriting) {
  const struct {
    const char* what;
    LayerCode code;
    Form form;
    // Above 0, the input is a single tensor with this many channels and the form is not used; at 0
    // the form supplies the inputs.
    int channels;
    std::function<void(LoadedNet&, const std::vector<Value>&, Value)> spoil;
    KivoStatus status;
    const char* message;
  } cases[] = {
      {"order 2", LayerCode::kCropI420ToRgbRotateResize, Form::kI420, 0,
       [](LoadedNet& r, auto&, Value y) {
         r.params<CropRotateResizeLayerParams>(y).channel_order = ChannelOrder{2};
       },
       kUnsupported,
       "[ERROR] Unsupperted Channel Order (2) in Crop_I420TORGB_Rotate_Resize(U8_NEON/Bilinear).\n"},
      {"floats", LayerCode::kCropYuyvToRgbRotateResize, Form::kYuyv, 0,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[0]).type = DataTypeCode::kFloat32; }, kUnsupported,
       "[ERROR] Unsupported Crop_YUYVToRGB_Rotate_Resize(FL)."},
      {"NV21 chroma of other rows", LayerCode::kCropNv21ToRgbRotateResize, Form::kNv21Planes, 0,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[1]).dims.h = 1; }, kBadArgument,
       "inCrop_NV21ToRGB_Rotate_Resize_U8_Neon (B:1 1, C:1 1, H:1 6, W:10 10)"},
      {"YV12 chroma tensor too short", LayerCode::kCropYv12ToRgbRotateResize, Form::kYv12Planes, 0,
       [](LoadedNet& r, auto& in, Value) { r.tensor(in[2]).dims.h = 1; }, kBadArgument,
       "lies outside its tensor"},
      {"three planes to one", LayerCode::kCropRotateResize, Form::kNv21, 3,
       [](LoadedNet& r, auto&, Value y) { r.tensor(y).dims.c = 1; }, kUnsupported,
       "[ERROR] Unsupported the channel size of input and output in Crop_Rotate_Resize(U8)."},
  };
  const RotateOptions o = kWalks[3];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetWriter net;
    const std::vector<Value> inputs =
        c.channels > 0 ? std::vector<Value>{net.Input({1, c.channels, 6, 10}, writer::Quantized(1, 0))}
                       : ImageInputs(net, c.form, 1, 6, 10);
    const Value y = writer::CropRotateResize(c.code, inputs, o);
    net.Output(y);
    LoadedNet run(net);
    // The network is built and loaded with valid records and changed only now, so the refusal has
    // to come from running the layer. Spoiling it earlier would test the writer or the loader
    // instead.
    c.spoil(run, inputs, y);
    ExpectRefusal(run, y, c.status, c.message);
  }
}

// The rotations as a caller runs them: the output shapes come from the layers' rules.
TEST(CropRotateResize, GivesItsResultsInAWholeNetwork) {
  // The 12 x 18 size is even, so each form here fits it without a TakesSize check.
  for (const Form form : {Form::kNv21, Form::kNv12Planes, Form::kI420, Form::kI420Planes, Form::kYv12,
                          Form::kYv12Planes, Form::kYuv422p, Form::kYuv422pPlanes, Form::kYuyv}) {
    CheckYuvRotation(form, 12, 18, kWalks[3], Road::kWholeNetwork);
  }
  for (const PlaneRotation& c : kPlaneRotations) {
    CheckPlaneRotation(c, kWalks[3], Road::kWholeNetwork);
    CheckPlaneRotation(c, kWalks[4], Road::kWholeNetwork);
  }
}

}  // namespace
}  // namespace zeltora::nn
