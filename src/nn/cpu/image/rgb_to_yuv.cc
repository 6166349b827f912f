// Planar RGB to a YUV image in one tensor. Every pixel gives its Y; the chroma of a pair or a 2 x 2 block
// is that of its right-hand (and lower) pixel, never an average. Rows take exactly the output's width.
#include <algorithm>
#include <string>

#include "nn/cpu/image/color_rules.h"
#include "nn/cpu/image/image_geometry.h"
#include "nn/cpu/image/image_operators.h"
#include "nn/cpu/image/yuv_rows.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

// Tag for what the Forward functions log; the runners log under their own names.
constexpr char kTag[] = "41d8b0e6f3a9472c95e06b1d7a2c8f34";

// One image row in each colour plane, already sorted into r, g and b, so the row functions never
// ask for the channel order.
template <class T>
struct RgbRow {
  const T* r;
  const T* g;
  const T* b;
};

// Runs `block(x)` over 16-pixel blocks of `count`, the last one overlapping, then `single(x)` for the rest.
template <int kStep, class Block, class Single>
ZELTORA_ALWAYS_INLINE void Cover(int count, Block&& block, Single&& single) {
  int x = 0;
  for (; x + kStep <= count; x += kStep) block(x);
  // The rest is done by one more block that ends at count and redoes a few elements. With kStep 16
  // and count 20, block(0) is followed by block(4), which covers 4 to 19. This works as long as a
  // block depends on its inputs alone, so the output must not overlap the input. A count below
  // kStep has no room for it and goes to `single` throughout.
  if (x < count && count >= kStep) {
    block(count - kStep);
    x = count;
  }
  for (; x < count; ++x) single(x);
}

// Sixteen pixels are loaded at a time and turned into Y in two halves of eight. A row narrower
// than 16 goes through the scalar function pixel by pixel.
void LumaRow(const RgbRow<uint8_t>& in, uint8_t* y, int width) {
  Cover<16>(
      width,
      [&](int x) ZELTORA_INLINE_LAMBDA {
        const uint8x16_t r = vld1q_u8(in.r + x), g = vld1q_u8(in.g + x), b = vld1q_u8(in.b + x);
        vst1q_u8(y + x, vcombine_u8(LumaOf(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b)),
                                    LumaOf(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b))));
      },
      [&](int x) { y[x] = mf_Kivo_RgbToYuv_U8(in.r[x], in.g[x], in.b[x]).y; });
}

// Chroma of pair j from pixel 2j + 1, for `pairs` pairs; Store takes 8 pairs or one.
template <class Store>
void ChromaRow(const RgbRow<uint8_t>& in, int pairs, const Store& store) {
  Cover<8>(
      pairs,
      [&](int j) ZELTORA_INLINE_LAMBDA {
        // Eight pairs are sixteen pixels, 2j to 2j + 15. Counting in pairs keeps the overlapping
        // last block on a pair boundary: with 11 pairs it starts at j = 3, which is pixel 6, and
        // ends at pixel 21.
        const int x = 2 * j;
        const Chroma8x8 c = ChromaOf(OddBytes(vld1q_u8(in.r + x)), OddBytes(vld1q_u8(in.g + x)),
                                     OddBytes(vld1q_u8(in.b + x)));
        store.Eight(j, c);
      },
      [&](int j) {
        const int x = 2 * j + 1;
        const Yuv8 yuv = mf_Kivo_RgbToYuv_U8(in.r[x], in.g[x], in.b[x]);
        store.One(j, yuv.u, yuv.v);
      });
}

struct PairStore {  // V U
  uint8_t* row;
  // vst2 interleaves its operands, so V of pair j lands at byte 2j and U at 2j + 1. Swapping the
  // two operands would turn the image into NV12.
  void Eight(int j, const Chroma8x8& c) const { vst2_u8(row + 2 * j, (uint8x8x2_t{{c.v, c.u}})); }
  void One(int j, uint8_t u, uint8_t v) const {
    row[2 * j] = v;
    row[2 * j + 1] = u;
  }
};

// Writes U and V to planes of their own, one byte per pair in each. Which plane comes first in
// memory is settled by the pointers that Convert passes in.
struct PlanarStore {
  uint8_t* u;
  uint8_t* v;
  void Eight(int j, const Chroma8x8& c) const {
    vst1_u8(u + j, c.u);
    vst1_u8(v + j, c.v);
  }
  void One(int j, uint8_t cu, uint8_t cv) const {
    u[j] = cu;
    v[j] = cv;
  }
};

// YUYV: 16 pixels, 32 bytes.
void YuyvRow(const RgbRow<uint8_t>& in, uint8_t* out, int pixels) {
  const int pairs = pixels / 2;
  Cover<8>(
      pairs,
      [&](int j) ZELTORA_INLINE_LAMBDA {
        const int x = 2 * j;
        const uint8x16_t r = vld1q_u8(in.r + x), g = vld1q_u8(in.g + x), b = vld1q_u8(in.b + x);
        const uint8x16_t y = vcombine_u8(LumaOf(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b)),
                                         LumaOf(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b)));
        const Chroma8x8 c = ChromaOf(OddBytes(r), OddBytes(g), OddBytes(b));
        // vst4 lays down even Y, U, odd Y and V for each pair. Pair j begins at byte 2 * x = 4j,
        // so j = 3 begins at byte 12.
        vst4_u8(out + 2 * x, (uint8x8x4_t{{vget_low_u8(vuzp1q_u8(y, y)), c.u, OddBytes(y), c.v}}));
      },
      [&](int j) {
        const int x = 2 * j;
        const Yuv8 even = mf_Kivo_RgbToYuv_U8(in.r[x], in.g[x], in.b[x]);
        const Yuv8 odd = mf_Kivo_RgbToYuv_U8(in.r[x + 1], in.g[x + 1], in.b[x + 1]);
        uint8_t* const quad = out + 2 * x;
        quad[0] = even.y;
        quad[1] = odd.u;
        quad[2] = odd.y;
        quad[3] = odd.v;
      });
  if (pixels % 2 == 1) {  // a lone last pixel has only its own chroma, and room for its Y and U
    // With 5 pixels, x is 4 and the bytes written are 8 and 9, the last two of a 10-byte row. A
    // whole group of four would run on to byte 11.
    const int x = pixels - 1;
    const Yuv8 last = mf_Kivo_RgbToYuv_U8(in.r[x], in.g[x], in.b[x]);
    out[2 * x] = last.y;
    out[2 * x + 1] = last.u;
  }
}

// ---- Float input.

ZELTORA_ALWAYS_INLINE uint32x4_t ClampTruncate(float32x4_t x) {
  // The maximum prefers a number to a quiet NaN, so NaN ends as 0. The conversion drops the
  // fraction: 76.9 gives 76, and 255.5 is first clamped to 255.
  return vcvtq_u32_f32(vminq_f32(vmaxnmq_f32(x, vdupq_n_f32(0.0f)), vdupq_n_f32(255.0f)));
}

// Narrowing keeps just the low bits of each lane, so both inputs must already lie within 0 to 255,
// as ClampTruncate leaves them; 300 would come out as 44.
ZELTORA_ALWAYS_INLINE uint8x8_t Bytes(uint32x4_t low, uint32x4_t high) {
  return vmovn_u16(vcombine_u16(vmovn_u32(low), vmovn_u32(high)));
}

// The products are rounded before they are added, r and g first. A fused multiply-add can round
// differently, and since ClampTruncate drops the fraction, a tiny change can tip a result into the
// neighbouring byte.
ZELTORA_ALWAYS_INLINE float32x4_t Sum3(float32x4_t r, float kr, float32x4_t g, float kg, float32x4_t b,
                                       float kb) {
  return vaddq_f32(vaddq_f32(vmulq_n_f32(r, kr), vmulq_n_f32(g, kg)), vmulq_n_f32(b, kb));
}

void LumaRowF(const RgbRow<float>& in, uint8_t* y, int width) {
  // The weights add up to 1 and nothing is rescaled, so the floats are taken on a 0 to 255 scale.
  // For r = 100, g = 50, b = 200 the sum is 29.9 + 29.35 + 22.8 = 82.05, stored as 82.
  const auto luma = [&](int x) ZELTORA_INLINE_LAMBDA {
    return ClampTruncate(
        Sum3(vld1q_f32(in.r + x), 0.299f, vld1q_f32(in.g + x), 0.587f, vld1q_f32(in.b + x), 0.114f));
  };
  Cover<8>(
      width, [&](int x) ZELTORA_INLINE_LAMBDA { vst1_u8(y + x, Bytes(luma(x), luma(x + 4))); },
      [&](int x) { y[x] = mf_Kivo_RgbToYuv_FL(in.r[x], in.g[x], in.b[x]).y; });
}

void PairRowF(const RgbRow<float>& in, uint8_t* row, int pairs) {
  // Reads eight floats and keeps elements 1, 3, 5 and 7, the right-hand pixels of four pairs.
  const auto odd = [](const float* p)
                       ZELTORA_INLINE_LAMBDA { return vuzp2q_f32(vld1q_f32(p), vld1q_f32(p + 4)); };
  const float32x4_t offset = vdupq_n_f32(128.0f);
  Cover<4>(
      pairs,
      [&](int j) ZELTORA_INLINE_LAMBDA {
        const float32x4_t r = odd(in.r + 2 * j), g = odd(in.g + 2 * j), b = odd(in.b + 2 * j);
        // Each set of chroma weights adds up to 0, so a grey pixel lands on the offset of 128,
        // give or take rounding. Pure blue at 255 gives 127.5 + 128 = 255.5 for U, which the clamp
        // brings to 255.
        const uint32x4_t u = ClampTruncate(vaddq_f32(Sum3(r, -0.1687f, g, -0.3313f, b, 0.5f), offset));
        const uint32x4_t v = ClampTruncate(vaddq_f32(Sum3(r, 0.5f, g, -0.4187f, b, -0.0813f), offset));
        // Bytes yields eight lanes, of which four are needed, so each operand is doubled and the
        // low halves are zipped into V U V U, eight bytes for four pairs.
        vst1_u8(row + 2 * j, vzip1_u8(Bytes(v, v), Bytes(u, u)));
      },
      [&](int j) {
        const int x = 2 * j + 1;
        const Yuv8 yuv = mf_Kivo_RgbToYuv_FL(in.r[x], in.g[x], in.b[x]);
        row[2 * j] = yuv.v;
        row[2 * j + 1] = yuv.u;
      });
}

// ---- The runners.

enum class Chroma { kPairs, kPlanarUV, kPlanarVU, kLinePairs, kYuyv };

// The planar input with its channel order. The pitches are added to a T pointer, so they count
// elements and not bytes.
template <class T>
struct RgbInput {
  const T* data;
  Pitches pitch;
  bool bgr;

  RgbRow<T> Row(int n, int y) const {
    const RgbPlanes<const T> p = RgbPlanesOf(data + n * pitch.item, pitch.plane, bgr).Offset(y * pitch.row);
    return {p.r, p.g, p.b};
  }
};

// Convert only asks whether the order is kBgr and would treat anything else as RGB, so this test
// has to come before it.
bool IsOrder(ChannelOrder order) { return order == ChannelOrder::kRgb || order == ChannelOrder::kBgr; }

// What the output holds of an item, from its start, and whether both sides lie inside their tensors.
template <class T>
bool Fits(const TensorRecord& in, const TensorRecord& out, Chroma chroma, int pixels) {
  // Height and width come from the output, the item count from the input. The input tensor is
  // therefore measured by what the output needs, not by its own height and width.
  const int items = in.dims.n, h = out.dims.h;
  const Pitches ip = PitchesOf(in), op = PitchesOf(out);
  const int64_t plane = op.row * h;
  int64_t end = RowsExtent(0, h, op.row, chroma == Chroma::kYuyv ? out.dims.w.get() : pixels).end;
  const int pairs = pixels / 2;
  // A single-pixel row has no pair and so no chroma to measure; only its luma counts.
  if (pairs > 0) {
    switch (chroma) {
      case Chroma::kPairs:
        end = std::max(end, RowsExtent(plane, h / 2, op.row, 2 * pairs).end);
        break;
      case Chroma::kPlanarUV:
      case Chroma::kPlanarVU:
        // Measuring the second plane is enough, because it begins half a luma plane after the
        // first and has the same shape.
        end = std::max(end, RowsExtent(plane + plane / 2, h / 2, op.row, pairs).end);
        break;
      case Chroma::kLinePairs:
        // The last chroma row is h - 1, in line (h - 1) / 2 and, if odd, in the right half of it.
        // With h = 4, w = 8 and a pitch of 8 this gives 32 + 16 + 8 + 4 + 4 = 64, exactly twice
        // the luma plane.
        end = std::max(
            end, plane + plane / 2 + ((h - 1) >> 1) * op.row + ((h - 1) & 1) * (out.dims.w >> 1) + pairs);
        break;
      case Chroma::kYuyv:
        break;
    }
  }
  const Extent plane_rows = RowsExtent(0, h, ip.row, pixels);
  // The third colour plane begins at twice the plane pitch, so its last row ends the input.
  return Holds(out, items, op.item, {0, end}) &&
         Holds(in, items, ip.item, {0, 2 * ip.plane + plane_rows.end}, sizeof(T));
}

KivoStatus Convert(Node node, Chroma chroma, const char* runner) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const int items = in.dims.n;
  // An empty batch succeeds without touching the output.
  if (items < 1) return kOk;
  const int h = out.dims.h;
  // The width of a YUYV output counts bytes, two to a pixel: a width of 10 means 5 pixels.
  const int pixels = chroma == Chroma::kYuyv ? out.dims.w / 2 : out.dims.w.get();
  if (!Fits<uint8_t>(in, out, chroma, pixels))
    return Fail(runner, "[ERROR] The image lies outside its tensors.", kBadArgument);
  const RgbInput<uint8_t> rgb = {in.data_as<const uint8_t>(), PitchesOf(in),
                                 node.params<ColorConvertLayerParams>().channel_order == ChannelOrder::kBgr};
  const ptrdiff_t p = RowPitchOf(out), plane = p * h;
  for (int n = 0; n < items; ++n) {
    uint8_t* const item = out.data_as<uint8_t>() + n * PitchesOf(out).item;
    uint8_t* const first = item + plane;
    // Chroma rows keep the luma pitch here, so h / 2 of them take half a luma plane. With a pitch
    // of 8 and h = 4, the first chroma plane begins at byte 32 and the second at 48. PairStore
    // output uses `first` alone.
    uint8_t* const second = first + plane / 2;
    for (int y = 0; y < h; ++y) {
      const RgbRow<uint8_t> row = rgb.Row(n, y);
      // The 4:2:0 forms take chroma from odd rows only, so rows 0 and 1 share chroma row 0,
      // computed from row 1. An odd last row would get none, which is why their Forwards insist on
      // an even height.
      const bool lower = y % 2 == 1;
      switch (chroma) {
        case Chroma::kYuyv:
          YuyvRow(row, item + y * p, pixels);
          continue;
        case Chroma::kPairs:
          LumaRow(row, item + y * p, pixels);
          if (lower) ChromaRow(row, pixels / 2, PairStore{first + (y / 2) * p});
          break;
        case Chroma::kPlanarUV:
        case Chroma::kPlanarVU: {
          LumaRow(row, item + y * p, pixels);
          // I420 and YV12 differ in nothing but which plane comes first, so swapping the pointers
          // is all YV12 needs.
          uint8_t* const u = chroma == Chroma::kPlanarUV ? first : second;
          uint8_t* const v = chroma == Chroma::kPlanarUV ? second : first;
          if (lower) ChromaRow(row, pixels / 2, PlanarStore{u + (y / 2) * p, v + (y / 2) * p});
          break;
        }
        case Chroma::kLinePairs: {
          LumaRow(row, item + y * p, pixels);
          // Chroma rows lie two to a line. With a pitch and width of 8, row 3 goes to 1 * 8 + 1 *
          // 4 = 12, the right half of the second line.
          const ptrdiff_t at = (y >> 1) * p + (y & 1) * (out.dims.w >> 1);
          ChromaRow(row, pixels / 2, PlanarStore{first + at, second + at});
          break;
        }
      }
    }
  }
  return kOk;
}

// The float path to NV21 does not pass through CheckedConvert, so it makes its own checks of
// output type, channel order and extent before the first write.
KivoStatus ConvertFloats(Node node) {
  constexpr char kRunner[] = "mf_Kivo_RGBToNV21_Quant_OpEnv_FL_NEON";
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (out.type != DataTypeCode::kUint8)
    return Fail(kRunner, "[ERROR] The Data Type of output should be U8 in RGBToNV21(FL_C)!", kUnsupported);
  const ChannelOrder order = node.params<ColorConvertLayerParams>().channel_order;
  if (!IsOrder(order)) {
    Log(kRunner, "[ERROR] Unsupported Input Data Layout(%d) in RGBToNV21(FL).\n", static_cast<int>(order));
    return kUnsupported;
  }
  const int items = in.dims.n;
  if (items < 1) return kOk;
  const int h = out.dims.h, w = out.dims.w;
  if (!Fits<float>(in, out, Chroma::kPairs, w))
    return Fail(kRunner, "[ERROR] The image lies outside its tensors.", kBadArgument);
  const RgbInput<float> rgb = {in.data_as<const float>(), PitchesOf(in), order == ChannelOrder::kBgr};
  const ptrdiff_t p = RowPitchOf(out);
  for (int n = 0; n < items; ++n) {
    uint8_t* const item = out.data_as<uint8_t>() + n * PitchesOf(out).item;
    // Rows are taken two at a time, which needs the even height that the Forward has checked. The
    // lower row 2k + 1 gives both its own luma and the chroma row k.
    for (int k = 0; k < h / 2; ++k) {
      LumaRowF(rgb.Row(n, 2 * k), item + 2 * k * p, w);
      LumaRowF(rgb.Row(n, 2 * k + 1), item + (2 * k + 1) * p, w);
      PairRowF(rgb.Row(n, 2 * k + 1), item + h * p + k * p, w / 2);
    }
  }
  return kOk;
}

// The checks that the uint8 runners share, in their order.
struct RunnerChecks {
  const char* runner;
  const char* type_text;  // null: the Forward has checked the types
  // Must hold exactly one integer conversion, since the channel order is its one argument.
  const char* order_format;
};

// Types are checked first, then the channel order, then the extents inside Convert, so an input
// with several faults reports the first of these.
KivoStatus CheckedConvert(Node node, const RunnerChecks& checks, Chroma chroma) {
  const DataTypeCode in = node.input().type, out = node.output().type;
  if (checks.type_text && (in != DataTypeCode::kUint8 || out != DataTypeCode::kUint8))
    return Fail(checks.runner, checks.type_text, kUnsupported);
  const ChannelOrder order = node.params<ColorConvertLayerParams>().channel_order;
  if (!IsOrder(order)) {
    Log(checks.runner, checks.order_format, static_cast<int>(order));
    return kUnsupported;
  }
  return Convert(node, chroma, checks.runner);
}

bool OddSize(Node node) { return node.output().dims.h % 2 != 0 || node.output().dims.w % 2 != 0; }

}  // namespace

// Only the height has to be even. With an odd width the last pixel keeps its Y but adds no chroma,
// as pairs are counted by w / 2. Float input branches off before the output type is looked at,
// because ConvertFloats checks that itself.
KivoStatus mf_Kivo_RGBToNV21_Forward(Node node) {
  if (node.output().dims.h % 2 != 0)
    return Fail(kTag, "[ERROR] The height of NV21 should be even in RGBTONV21.", kUnsupported);
  const DataTypeCode in = node.input().type;
  if (in == DataTypeCode::kFloat32)
    return LogIfFailed(kTag, "[ERROR] mf_Kivo_RGBToNV21_Quant_OpEnv_FL_NEON.", ConvertFloats(node));
  if (in != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Wrong input data type in RGBTONV21.", kBadArgument);
  if (node.output().type != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Unsupported data type in FixedBits RGBToNV21!", kUnsupported);
  constexpr RunnerChecks kChecks = {"mf_Kivo_RGBToNV21_Quant_OpEnv_U8_NEON",
                                    "[ERROR] Unsupported Data Type of Output in RGBToNV21.",
                                    "[ERROR] Unsupported Input Data Layout(%d) in RGBToNV21.\n"};
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_RGBToNV21_Quant_OpEnv_U8_NEON.",
                     CheckedConvert(node, kChecks, Chroma::kPairs));
}

// The output type is not tested here but in CheckedConvert, through the message in kChecks.
KivoStatus RGBToI420_Neon_forward(Node node) {
  if (OddSize(node))
    return Fail(kTag, "[ERROR] The height and width of I420 should be even in RGBToI420.", kBadArgument);
  const DataTypeCode in = node.input().type;
  if (in == DataTypeCode::kFloat32) return Fail(kTag, "[ERROR] Unspported RGBToI420(FL)", kUnsupported);
  if (in != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Wrong input data type in RGBToI420_Neon_forward.", kBadArgument);
  constexpr RunnerChecks kChecks = {"mf_Kivo_RGBToI420_Quant_OpEnv_U8_NEON",
                                    "[ERROR] Unsupported data type in RGBToI420!",
                                    "[ERROR] Unsupported Input Data Layout(%d) in RGBToI420.\n"};
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_RGBToI420_Quant_OpEnv_U8_NEON.",
                     CheckedConvert(node, kChecks, Chroma::kPlanarUV));
}

KivoStatus mf_Kivo_RGBToYV12_Forward(Node node) {
  if (OddSize(node))
    return Fail(kTag, "[ERROR] The height or width of output should be even in RGBTOYV12", kBadArgument);
  const DataTypeCode in = node.input().type;
  if (in == DataTypeCode::kFloat32) return Fail(kTag, "[ERROR] Unsupported RGBToYV12 (FL).", kUnsupported);
  if (in != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Wrong input data type in RGBTOYV12.", kBadArgument);
  constexpr RunnerChecks kChecks = {"mf_Kivo_RGBToYV12_Quant_OpEnv_U8_NEON",
                                    "Unsupported data type in RGBToYV12 OpEnv!",
                                    "[ERROR] Unsupported Input Data Layout(%d).\n"};
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_RGBToYV12_Quant_OpEnv_U8_NEON.",
                     CheckedConvert(node, kChecks, Chroma::kPlanarVU));
}

// Chroma is halved across but not down, so each row writes its own. The even height fills both
// halves of the last chroma line.
KivoStatus mf_Kivo_RGBToYUV422P_Forward(Node node) {
  if (OddSize(node))
    return Fail(kTag, "[ERROR] The height or width of output should be even in RGBTOYUV422P", kBadArgument);
  const DataTypeCode in = node.input().type;
  if (in == DataTypeCode::kFloat32) return Fail(kTag, "[ERROR] Unsupported RGBToYUV422P(FL)", kUnsupported);
  if (in != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Wrong input data type in RGBTOYUV422P.", kBadArgument);
  constexpr RunnerChecks kChecks = {"mf_Kivo_RGBToYUV422P_Quant_OpEnv_U8_NEON",
                                    "Unsupported data type in RGBToYUV422P OpEnv!",
                                    "[ERROR] Unsupported Input Data Layout(%d) in RGBToYUV422P.\n"};
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_RGBToYUV422P_Quant_OpEnv_U8_NEON.",
                     CheckedConvert(node, kChecks, Chroma::kLinePairs));
}

// No even size is asked for: each row carries its own chroma, and YuyvRow finishes a lone last
// pixel. Both types are checked here, so kChecks passes null for the type message.
KivoStatus mf_Kivo_RGBToYUYV_Forward(Node node) {
  const DataTypeCode in = node.input().type;
  if (in == DataTypeCode::kFloat32) return Fail(kTag, "[ERROR] Unsupported RGBTOYUYV(FL)", kUnsupported);
  if (in != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Wrong input data type in RGBTOYUYV.", kBadArgument);
  if (node.output().type != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Unsupported data type in FixedBits RGBToYUYV!", kUnsupported);
  constexpr RunnerChecks kChecks = {"mf_Kivo_RGBToYUYV_Quant_OpEnv_U8_NEON", nullptr,
                                    "[ERROR] Unsupported Input Data Layout(%d) in RGBToYUYV.\n"};
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_RGBToYUYV_Quant_OpEnv_U8_NEON.",
                     CheckedConvert(node, kChecks, Chroma::kYuyv));
}

}  // namespace zeltora::nn
