// Crop, rotate and resize: every output pixel is mapped back into the source by a 16.16 affine walk and
// sampled from its four neighbours; a pixel whose top-left neighbour is outside the source, or in its last
// row or column, is 0. The walk runs in 64 bits, so that it reaches the columns and rows from 32,768 on
// (it wraps at 2^63, far beyond any source); sine and cosine are taken in double and rounded to float, so
// that every platform walks alike.
#include <cmath>
#include <cstring>
#include <string>

#include "base/numeric.h"
#include "nn/cpu/image/color_rules.h"
#include "nn/cpu/image/image_operators.h"
#include "nn/cpu/image/yuv_forms.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum LayoutCode;

// The walk of one item.
struct Walk {
  // Source position of output pixel (0, 0) in 16.16: 1.5 is held as 98304.
  int64_t x0, y0;
  int64_t row_x, row_y;        // per output row
  int64_t column_x, column_y;  // per output column; Y moves by minus column_y
  // Source size in pixels, used only for the bounds test in WalkItem.
  int32_t source_w, source_h;
};

// Converts to 16.16. A plain cast of a float outside the range of int64_t would be undefined,
// hence the saturating one.
int64_t Fix(float value) { return SaturateCast<int64_t>(value * 65536.0f); }

// Builds the inverse map, from output to source. With angle 0, scale 1, crop_w 200 and out_w 100,
// sx is 2, so column_x is 131072 and column_y is 0: each output column moves two source columns
// and no rows. A scale above 1 lengthens the steps and so takes in more of the source.
Walk WalkOf(const CropRotateResizeLayerParams& p, int out_h, int out_w, int source_w, int source_h) {
  const float theta = static_cast<float>(static_cast<double>(p.angle.get()) * 3.141592653 / 180.0);
  const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
  const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
  const float scale = p.scale;
  const float sy = scale * static_cast<float>(p.crop_h.get()) / static_cast<float>(out_h);
  const float sx = scale * static_cast<float>(p.crop_w.get()) / static_cast<float>(out_w);
  const float sxc = sx * c, sys = sy * s, syc = sy * c, sxs = sx * s;
  const float ox = static_cast<float>(p.out_center_x.get()), oy = static_cast<float>(p.out_center_y.get());
  // Steps back from the source centre by the output centre's offset, so that output pixel (ox, oy)
  // lands on the source centre, up to rounding. The minus on ox matches the Y walk, which
  // subtracts column_y for each column.
  const float x0 = static_cast<float>(p.source_center_x.get()) - (sxc * ox + sys * oy);
  const float y0 = static_cast<float>(p.source_center_y.get()) - (syc * oy + sxs * -ox);
  return {Fix(x0), Fix(y0), Fix(sys), Fix(syc), Fix(sxc), Fix(sxs), source_w, source_h};
}

// Visits every output pixel: inside(y, x, r0, c0, fx, fy) or outside(y, x).
template <class Inside, class Outside>
void WalkItem(const Walk& w, int out_h, int out_w, const Inside& inside, const Outside& outside) {
  for (int i = 0; i < out_h; ++i) {
    // Each row starts from the origin rather than from where the last row ended, since the inner
    // loop has moved x and y. The wrapping helpers avoid signed overflow, which would be
    // undefined.
    int64_t x = WrappingAdd(w.x0, WrappingMul(int64_t{i}, w.row_x));
    int64_t y = WrappingAdd(w.y0, WrappingMul(int64_t{i}, w.row_y));
    for (int j = 0; j < out_w; ++j) {
      // Stops one short of the last row and column because the callback also reads r0 + 1 and c0 +
      // 1. With source_w 640 the last column let through is 638, whose right neighbour is 639. A
      // source one pixel wide or high therefore yields only outside pixels.
      if (x >= 0 && y >= 0 && (x >> 16) < w.source_w - 1 && (y >> 16) < w.source_h - 1) {
        // Narrowing to int comes after the bounds test, which has already limited both whole parts
        // to the source size. The low 16 bits are the fractions, from 0 to 65535.
        inside(i, j, static_cast<int>(y >> 16), static_cast<int>(x >> 16), static_cast<int32_t>(x & 0xFFFF),
               static_cast<int32_t>(y & 0xFFFF));
      } else {
        outside(i, j);
      }
      x = WrappingAdd(x, w.column_x);
      y = WrappingSub(y, w.column_y);
    }
  }
}

// The blend of the four neighbours of up to four components at once, one per lane.
ZELTORA_ALWAYS_INLINE int32x4_t Blend(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d, int32_t fx,
                                      int32_t fy) {
  // The products fit 32 bits for 8-bit samples: at most 255 * 65535 = 16711425. Wider samples
  // would overflow here, which is why 16-bit planes use the 64-bit scalar form.
  const int32x4_t wx = vdupq_n_s32(fx);
  const int32x4_t top = vaddq_s32(a, vshrq_n_s32(vmulq_s32(vsubq_s32(b, a), wx), 16));
  const int32x4_t bottom = vaddq_s32(c, vshrq_n_s32(vmulq_s32(vsubq_s32(d, c), wx), 16));
  // The shift rounds down, also for negative differences: halfway from 20 to 10 gives 20 + (-5) =
  // 15, while halfway from 1 to 0 gives 1 + (-1) = 0. mf_Kivo_BilinearInterp_U8 with shift 16 does
  // the same arithmetic, so keep the two in step.
  const int32x4_t value = vaddq_s32(top, vshrq_n_s32(vmulq_s32(vsubq_s32(bottom, top), vdupq_n_s32(fy)), 16));
  return vmaxq_s32(vminq_s32(value, vdupq_n_s32(255)), vdupq_n_s32(0));
}

// Y, U and V of a source pixel, or R, G and B: lanes 0 to 2.
template <ChromaRows kRows, bool k420>
struct YuvPixels {
  YuvItem im;
  int32x4_t At(int r, int c) const {
    // Chroma is looked up for each neighbour, not interpolated on its own grid; smoothing comes
    // from Blend afterwards. In 4:2:0, pixel (5, 7) uses chroma row 2 and sample 3. The two limits
    // keep the index on the last stored chroma row and sample when a dimension is odd.
    const int cr = std::min(k420 ? r / 2 : r, im.last_chroma_row);
    const ptrdiff_t sample = std::min(c / 2, im.last_sample) * im.chroma_step;
    // The fourth lane is padding: it is 0 in all four neighbours, so it blends to 0 and the stores
    // ignore it.
    const int32_t lanes[4] = {im.y[r * im.y_pitch + c * im.y_step],
                              im.u[ChromaRowOffset(kRows, cr, im.u_pitch, im.odd_row) + sample],
                              im.v[ChromaRowOffset(kRows, cr, im.v_pitch, im.odd_row) + sample], 0};
    return vld1q_s32(lanes);
  }
};

struct RgbPixels {
  const uint8_t* r;
  const uint8_t* g;
  const uint8_t* b;
  ptrdiff_t pitch;
  // One offset serves all three planes, so they must share the pitch. Lanes are in R, G, B order
  // whatever the memory order, because the caller has already assigned the pointers.
  int32x4_t At(int row, int c) const {
    const ptrdiff_t at = row * pitch + c;
    const int32_t lanes[4] = {r[at], g[at], b[at], 0};
    return vld1q_s32(lanes);
  }
};

// Blends first and leaves any colour conversion to the store, so the conversion runs once per
// output pixel instead of once per neighbour. A Store needs a call operator taking the blended
// lanes and a Zero method for pixels outside the source.
template <class Pixels, class Store>
void WarpThree(const Walk& w, int out_h, int out_w, const Pixels& pixels, const Store& store) {
  WalkItem(
      w, out_h, out_w,
      [&](int i, int j, int r0, int c0, int32_t fx, int32_t fy) {
        const int32x4_t value = Blend(pixels.At(r0, c0), pixels.At(r0, c0 + 1), pixels.At(r0 + 1, c0),
                                      pixels.At(r0 + 1, c0 + 1), fx, fy);
        int32_t lanes[4];
        vst1q_s32(lanes, value);
        store(i, j, lanes);
      },
      [&](int i, int j) {
        const int32_t zero[4] = {};
        // Goes round the call operator on purpose: outside pixels are written as 0 directly, not
        // as the colour that Y = U = V = 0 would convert to.
        store.Zero(i, j, zero);
      });
}

}  // namespace

// Blends a to b and c to d by fx, then the two results by fy; both weights carry `shift` fraction
// bits. With shift 16, a = 100, b = 50, c = d = 200, fx = 16384 and fy = 32768, top is 100 - 13 =
// 87, bottom is 200, and the result is 87 + 56 = 143.
uint32_t mf_Kivo_BilinearInterp_U8(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t fx, int32_t fy,
                                   int32_t shift) {
  // Without this cast the product with a negative b - a would be computed as unsigned, and the
  // shift would no longer keep its sign.
  const int32_t x = static_cast<int32_t>(fx);
  const int32_t top = a + ((b - a) * x >> shift), bottom = c + ((d - c) * x >> shift);
  return static_cast<uint32_t>(std::clamp(top + ((bottom - top) * fy >> shift), 0, 255));
}

uint32_t mf_Kivo_BilinearInterp_U16(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint32_t fx, int32_t fy,
                                    int32_t shift) {
  // Needs 64 bits: a difference of 65535 times a weight of 65535 is 4294836225, beyond int32_t.
  const int64_t x = fx;
  const int64_t top = a + ((int64_t{b} - a) * x >> shift), bottom = c + ((int64_t{d} - c) * x >> shift);
  return static_cast<uint32_t>(std::clamp<int64_t>(top + ((bottom - top) * fy >> shift), 0, 65535));
}

namespace {

// Where the output of an item goes.
struct OutputPlanes {
  uint8_t* first;
  ptrdiff_t pitch;
  ptrdiff_t plane;
  bool bgr;

  RgbPlanes<uint8_t> Rgb() const { return RgbPlanesOf(first, plane, bgr); }
};

// Converts one blended YUV pixel and writes it to three planes. The plane pointers are already
// swapped for BGR output, so the writes here are the same for both orders.
struct RgbStore {
  RgbPlanes<uint8_t> out;
  ptrdiff_t pitch;
  void operator()(int i, int j, const int32_t* yuv) const {
    const Rgb8 rgb = mf_Kivo_YuvToRgb_U8(yuv[0], yuv[1], yuv[2]);
    const ptrdiff_t at = i * pitch + j;
    out.r[at] = rgb.r;
    out.g[at] = rgb.g;
    out.b[at] = rgb.b;
  }
  void Zero(int i, int j, const int32_t*) const {
    const ptrdiff_t at = i * pitch + j;
    out.r[at] = out.g[at] = out.b[at] = 0;
  }
};

// Writes one gray sample for each blended R, G, B pixel, with lanes 0 to 2 always in that order.
struct GrayStore {
  uint8_t* out;
  ptrdiff_t pitch;
  void operator()(int i, int j, const int32_t* rgb) const {
    out[i * pitch + j] = mf_Kivo_RgbToGray_U8(rgb[0], rgb[1], rgb[2]);
  }
  void Zero(int i, int j, const int32_t*) const { out[i * pitch + j] = 0; }
};

// A single plane of T, copied or gray.
template <class T>
void WarpPlane(const Walk& w, int out_h, int out_w, const T* source, ptrdiff_t source_pitch, int step, T* out,
               ptrdiff_t out_pitch) {
  WalkItem(
      w, out_h, out_w,
      [&](int i, int j, int r0, int c0, int32_t fx, int32_t fy) {
        // Pointer arithmetic on T makes both pitches counts of elements, not bytes. With step 2,
        // a[step] skips the chroma byte between two Y samples.
        const T* const a = source + r0 * source_pitch + c0 * step;
        const T* const c = a + source_pitch;
        // One-byte samples take the 32-bit blend and the rest the 64-bit one. Both clamp to the
        // range of their type, so the cast back to T loses nothing.
        if constexpr (sizeof(T) == 1) {
          out[i * out_pitch + j] =
              static_cast<T>(mf_Kivo_BilinearInterp_U8(a[0], a[step], c[0], c[step], fx, fy, 16));
        } else {
          out[i * out_pitch + j] =
              static_cast<T>(mf_Kivo_BilinearInterp_U16(a[0], a[step], c[0], c[step], fx, fy, 16));
        }
      },
      [&](int i, int j) { out[i * out_pitch + j] = 0; });
}

// Selects the runner in Forward. kGray handles a single uint8 plane; kPlanes warps the planes
// separately and is the only one that accepts uint16.
enum class Conversion { kYuvToRgb, kRgbToGray, kGray, kPlanes };

struct Texts {
  const char* tag;
  const char* runner;
  // Printed only by Refuse, so operators that run through RunPlanes leave it empty.
  const char* kernel;
  const char* float_text;
  const char* other_text;
  const char* forward_failed;  // null: the runner cannot fail
  const char* count;           // with %d; null: not counted
  // Receives the refused channel order or chroma layout. It may be null only where Refuse is not
  // reached, as in RunPlanes.
  const char* order;           // with %d
};

struct Operator {
  Conversion conversion;
  // Also read for kGray, where kYuyv selects the two-byte step. The kRgbToGray and kPlanes paths
  // do not read it.
  YuvFormat format;  // of a YUV source
  Texts texts;
};

bool OrderKnown(ChannelOrder order) { return order == ChannelOrder::kRgb || order == ChannelOrder::kBgr; }

// Logs the refused value through t.order, then fails with the kernel's name. The format must hold
// exactly one %d, since one int is passed.
KivoStatus Refuse(const Texts& t, int value) {
  Log(t.kernel, t.order, value);
  return Fail(t.runner, (std::string("[ERROR] ") + t.kernel + ".").c_str(), kUnsupported);
}

KivoStatus OutsideItsTensor(const Texts& t) {
  return Fail(t.runner, "[ERROR] A plane of the image lies outside its tensor.", kBadArgument);
}

// The output planes of every item lie in the output tensor.
bool OutputFits(const TensorRecord& out, int items, int planes) {
  // Treats the planes as consecutive rows, so 3 planes of 100 rows are checked as 300, in elements
  // of the output's type. Runners call it before the first write.
  const Pitches p = PitchesOf(out);
  return Holds(out, items, p.item, RowsExtent(0, int64_t{planes} * out.dims.h, p.row, out.dims.w),
               ElementBytes(out.type));
}

// Warps every item. The chroma addressing is fixed by the template arguments, so YuvPixels::At
// makes no format decision at run time.
template <ChromaRows kRows, bool k420>
void WarpYuvItems(Node node, const YuvSource& source) {
  const TensorRecord& out = node.output();
  const CropRotateResizeLayerParams& p = node.params<CropRotateResizeLayerParams>();
  const Pitches op = PitchesOf(out);
  for (int n = 0; n < node.input().dims.n; ++n) {
    // Depends only on the parameters and the sizes, so every item is mapped alike.
    const Walk w = WalkOf(p, out.dims.h, out.dims.w, source.width, source.height);
    const RgbStore store = {
        RgbPlanesOf(out.data_as<uint8_t>() + n * op.item, op.plane, p.channel_order == ChannelOrder::kBgr),
        op.row};
    WarpThree(w, out.dims.h, out.dims.w, YuvPixels<kRows, k420>{source.Item(n)}, store);
  }
}

// Checks everything before writing a pixel: the chroma layout, the channel order, then the
// extents. chroma_order matters only for kNv21; callers with other formats pass kNv21 as a neutral
// value.
KivoStatus WarpYuv(Node node, const Operator& op, LayoutCode chroma_order) {
  const Texts& t = op.texts;
  const TensorRecord& in = node.input();
  // An empty batch succeeds here, before the layout and channel order are checked.
  if (in.dims.n < 1) return kOk;
  const ChannelOrder order = node.params<CropRotateResizeLayerParams>().channel_order;
  if (op.format == YuvFormat::kNv21 && chroma_order != kNv21 && chroma_order != kNv12)
    return Refuse(t, static_cast<int>(chroma_order));
  if (!OrderKnown(order)) return Refuse(t, static_cast<int>(order));
  const YuvSource source = YuvSourceOf(node, op.format, chroma_order == kNv12);
  // Three output planes are written whatever the output's c says, so the check asks for three.
  if (!source.Fits(in.dims.n) || !OutputFits(node.output(), in.dims.n, 3)) return OutsideItsTensor(t);
  // 4:2:2 planar keeps one chroma line per image row but finds it with the kLinePairs rule. 4:2:0
  // halves the row, and what remains, YUYV, uses the image row itself.
  if (op.format == YuvFormat::kYuv422p) {
    WarpYuvItems<ChromaRows::kLinePairs, false>(node, source);
  } else if (Is420(op.format)) {
    WarpYuvItems<ChromaRows::kOwnRows, true>(node, source);
  } else {
    WarpYuvItems<ChromaRows::kOwnRows, false>(node, source);
  }
  return kOk;
}

// Accepts either of two input counts; pass the same number twice to demand one. t.count must not
// be null, as it is the format of the log line.
KivoStatus CountIs(Node node, const Texts& t, uint32_t a, uint32_t b) {
  if (node.input_count() == a || node.input_count() == b) return kOk;
  Log(t.runner, t.count, static_cast<int>(node.input_count()));
  return kBadArgument;
}

// Settles how many tensors carry the image, and for NV21 where the chroma order comes from, then
// hands over to WarpYuv.
KivoStatus RunYuv(Node node, const Operator& op) {
  const Texts& t = op.texts;
  switch (op.format) {
    case YuvFormat::kI420:
    case YuvFormat::kYv12:
    case YuvFormat::kYuv422p:
      if (const KivoStatus s = CountIs(node, t, 1, 3); Failed(s)) return s;
      return WarpYuv(node, op, kNv21);
    // Makes no count check, which is why the YUYV operator can leave its count text null.
    case YuvFormat::kYuyv:
      return WarpYuv(node, op, kNv21);
    case YuvFormat::kNv21:
      break;
  }
  const TensorRecord& y = node.input();
  // With two inputs, CheckChromaTensor examines the separate chroma tensor and reports its order
  // through the last argument. With one input, the order is the layout of that tensor, and WarpYuv
  // refuses anything but kNv21 and kNv12.
  if (node.input_count() == 2) {
    LayoutCode order = kNv21;
    const KivoStatus s = CheckChromaTensor(
        node, t.runner,
        "[ERROR] The parameter is wrong inCrop_NV21ToRGB_Rotate_Resize_U8_Neon (B:%d %d, C:%d %d, H:%d %d, "
        "W:%d %d).\n",
        "[ERROR] Unsupported input's layout (%d, %d) in Crop_NV21ToRGB_Rotate_Resize_U8_Neon.\n", order);
    return Failed(s) ? s : WarpYuv(node, op, order);
  }
  if (const KivoStatus s = CountIs(node, t, 1, 1); Failed(s)) return s;
  return WarpYuv(node, op, y.layout);
}

// Blends R, G and B separately, then converts to gray. It reads three planes of the input and
// writes one, and both extents are checked for those numbers rather than for the tensors' c.
KivoStatus RunRgbToGray(Node node, const Operator& op) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const CropRotateResizeLayerParams& p = node.params<CropRotateResizeLayerParams>();
  if (in.dims.n < 1) return kOk;
  if (!OrderKnown(p.channel_order)) return Refuse(op.texts, static_cast<int>(p.channel_order.get()));
  const Pitches ip = PitchesOf(in), op_pitch = PitchesOf(out);
  if (!Holds(in, in.dims.n, ip.item, RowsExtent(0, 3 * int64_t{in.dims.h}, ip.row, in.dims.w)) ||
      !OutputFits(out, in.dims.n, 1))
    return OutsideItsTensor(op.texts);
  for (int n = 0; n < in.dims.n; ++n) {
    // The channel order describes the source here, not the output: for BGR input the plane
    // pointers are swapped so that the gray weights meet the right colours.
    const RgbPlanes<const uint8_t> planes = RgbPlanesOf(in.data_as<const uint8_t>() + n * ip.item, ip.plane,
                                                        p.channel_order == ChannelOrder::kBgr);
    const Walk w = WalkOf(p, out.dims.h, out.dims.w, in.dims.w, in.dims.h);
    WarpThree(w, out.dims.h, out.dims.w, RgbPixels{planes.r, planes.g, planes.b, ip.row},
              GrayStore{out.data_as<uint8_t>() + n * op_pitch.item, op_pitch.row});
  }
  return kOk;
}

// Planes of T, each on its own: `step` apart within a row of the source (2 for the Y of YUYV).
template <class T>
KivoStatus RunPlanes(Node node, const Texts& t, int planes, int step) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (in.dims.n < 1) return kOk;
  const Pitches ip = PitchesOf(in), op = PitchesOf(out);
  // For packed YUYV, dims.w counts bytes, two for each Y sample: a width of 1280 means 640 pixels.
  const int source_w = step == 2 ? in.dims.w / 2 : in.dims.w.get();
  // The row extent ends at the last sample read: 640 samples at step 2 need 639 * 2 + 1 = 1279
  // elements, so the final chroma byte is not required. At step 1 this is just the width.
  const Extent source = RowsExtent(0, int64_t{planes} * in.dims.h, ip.row, int64_t{source_w - 1} * step + 1);
  if (!Holds(in, in.dims.n, ip.item, source, sizeof(T)) || !OutputFits(out, in.dims.n, planes))
    return OutsideItsTensor(t);
  const CropRotateResizeLayerParams& p = node.params<CropRotateResizeLayerParams>();
  for (int n = 0; n < in.dims.n; ++n) {
    const Walk w = WalkOf(p, out.dims.h, out.dims.w, source_w, in.dims.h);
    // All planes of an item share one walk, so the channels stay aligned.
    for (int c = 0; c < planes; ++c) {
      WarpPlane(w, out.dims.h, out.dims.w, in.data_as<const T>() + n * ip.item + c * ip.plane, ip.row, step,
                out.data_as<T>() + n * op.item + c * op.plane, op.row);
    }
  }
  return kOk;
}

// Common entry of all the operators: checks the data types, then picks the runner. The runners
// cast the tensor data without looking at the type again, so these checks must come first.
KivoStatus Forward(Node node, const Operator& op) {
  const Texts& t = op.texts;
  const DataTypeCode type = node.input().type;
  if (type == DataTypeCode::kFloat32) return Fail(t.tag, t.float_text, kUnsupported);
  const bool u16 = op.conversion == Conversion::kPlanes && type == DataTypeCode::kUint16;
  if (type != DataTypeCode::kUint8 && !u16) return Fail(t.tag, t.other_text, kBadArgument);
  // Together with the input check this leaves uint8 to uint8, or uint16 to uint16 for kPlanes.
  if (node.output().type != type)
    return Fail(t.tag, "[ERROR] The output should have the data type of the input.", kUnsupported);
  switch (op.conversion) {
    case Conversion::kYuvToRgb:
      return LogIfFailed(t.tag, t.forward_failed, RunYuv(node, op));
    case Conversion::kRgbToGray:
      return LogIfFailed(t.tag, t.forward_failed, RunRgbToGray(node, op));
    case Conversion::kGray:
      return RunPlanes<uint8_t>(node, t, 1, op.format == YuvFormat::kYuyv ? 2 : 1);
    // Leaves the switch for the channel checks below, which apply to kPlanes alone.
    case Conversion::kPlanes:
      break;
  }
  const int in_c = node.input().dims.c, out_c = node.output().dims.c;
  // 16-bit images must have one channel on both sides; 8-bit ones may have one or three, the same
  // number on both. RunPlanes trusts the count it gets and does not compare the two tensors.
  if (u16) {
    if (in_c != 1 || out_c != 1)
      return Fail(t.tag,
                  "[ERROR] Unsupported the channel size of input and output in Crop_Rotate_Resize(U16).",
                  kUnsupported);
    return RunPlanes<uint16_t>(node, t, 1, 1);
  }
  if (in_c != out_c || (in_c != 1 && in_c != 3))
    return Fail(t.tag, "[ERROR] Unsupported the channel size of input and output in Crop_Rotate_Resize(U8).",
                kUnsupported);
  return RunPlanes<uint8_t>(node, t, in_c, 1);
}

// Initialised by position, so the strings must follow the order of the fields in Texts; swapping
// two of them would still compile.
constexpr Operator kI420Operator = {
    Conversion::kYuvToRgb,
    YuvFormat::kI420,
    {"1e7a4c9d03b6482fa5d8c2e17f0b9a46", "mf_Kivo_Crop_I420ToRGB_Rotate_Resize_U8_NEON",
     "mf_Kivo_Crop_I420ToRGB_Rotate_Resize_Neon_Quant_Inferface",
     "[ERROR] Unsupported Crop_I420ToRGB_Rotate_Resize(FL).",
     "[ERROR] Wrong input data type in Crop_I420TORGB_Rotate_Resize.",
     "[ERROR] mf_Kivo_Crop_I420ToRGB_Rotate_Resize_U8_NEON.",
     "[ERROR] The number of inputs is wrong (%d) in Crop_I420ToRGB_Rotate_Resize_U8_Neon.\n",
     "[ERROR] Unsupperted Channel Order (%d) in Crop_I420TORGB_Rotate_Resize(U8_NEON/Bilinear).\n"}};
// Takes the same path as I420; the format passed to YuvSourceOf is what tells the two apart.
constexpr Operator kYv12Operator = {
    Conversion::kYuvToRgb,
    YuvFormat::kYv12,
    {"6d0b8e3f5a1c4790b2e4f6a8c0d2e4f6", "mf_Kivo_Crop_YV12ToRGB_Rotate_Resize_U8_NEON",
     "mf_Kivo_Crop_YV12ToRGB_Rotate_Resize_Neon_Quant_Inferface",
     "[ERROR] Unsupported Crop_YV12ToRGB_Rotate_Resize(FL)",
     "[ERROR] Wrong input data type in Crop_YV12TORGB_Rotate_Resize_Neon_forward.",
     "[ERROR] mf_Kivo_Crop_YV12ToRGB_Rotate_Resize_U8_NEON.",
     "[ERROR] The number of inputs is wrong (%d) in Crop_YV12ToRGB_Rotate_Resize_Neon_U8.\n",
     "[ERROR] Unsupperted Channel Order (%d) in Crop_YV12TORGB_Rotate_Resize(U8_NEON/Bilinear).\n"}};
// Its last text is printed for a refused chroma layout and for a refused channel order alike,
// since both go through Refuse.
constexpr Operator kNv21Operator = {
    Conversion::kYuvToRgb,
    YuvFormat::kNv21,
    {"c3f19a7e2d5b4c08a6e1d3f5b7a9c1e3", "mf_Kivo_Crop_NV21ToRGB_Rotate_Resize_U8_NEON",
     "mf_Kivo_Crop_NV21ToRGB_Rotate_Resize_Neon_Quant_Inferface",
     "[ERROR] Unsupported Crop_NV21ToRGB_Rotate_Resize(FL).",
     "[ERROR] Wrong input data type in Crop_NV21TORGB_Rotate_Resize_Neon_forward.",
     "[ERROR] mf_Kivo_Crop_NV21ToRGB_Rotate_Resize_U8_NEON.",
     "[ERROR] The number of inputs is wrong (%d) in Crop_NV21ToRGB_Rotate_Resize_U8.\n",
     "[ERROR] Unsupperted DataLayout(%d) in Crop_NV21TORGB_Rotate_Resize(U8_NEON/Bilinear).\n"}};
constexpr Operator kYuv422pOperator = {
    Conversion::kYuvToRgb,
    YuvFormat::kYuv422p,
    {"9a2c4e6f8b0d41a3c5e7f9b1d3a5c7e9", "mf_Kivo_Crop_YUV422PToRGB_Rotate_Resize_U8_NEON",
     "mf_Kivo_Crop_YUV422PToRGB_Rotate_Resize_Neon_Quant_Inferface",
     "[ERROR] Unsupported Crop_YUV422PToRGB_Rotate_Resize(FL).",
     "[ERROR] Wrong input data type in Crop_YUV422PTORGB_Rotate_Resize.",
     "[ERROR] mf_Kivo_Crop_YUV422PToRGB_Rotate_Resize_U8_NEON.",
     "[ERROR] The number of inputs is wrong (%d) in Crop_YUYV422PToRGB_Rotate_Resize_Neon_U8.\n",
     "[ERROR] Unsupperted Channel Order (%d) in Crop_YUV422PTORGB_Rotate_Resize(U8_NEON/Bilinear).\n"}};
constexpr Operator kYuyvOperator = {
    Conversion::kYuvToRgb,
    YuvFormat::kYuyv,
    {"4f6a8c0e2b4d4608a1c3e5f7092b4d6f", "mf_Kivo_Crop_YUYVToRGB_Rotate_Resize_U8_NEON",
     "mf_Kivo_Crop_YUYVToRGB_Rotate_Resize_Neon_Quant_Inferface",
     "[ERROR] Unsupported Crop_YUYVToRGB_Rotate_Resize(FL).",
     "[ERROR] Wrong input data type in Crop_YUYVTORGB_Rotate_Resize.",
     "[ERROR] mf_Kivo_Crop_YUYVToRGB_Rotate_Resize_U8_NEON.", nullptr,
     "[ERROR] Unsupperted Channel Order (%d) in Crop_YUYVTORGB_Rotate_Resize(U8_NEON/Bilinear).\n"}};
constexpr Operator kRgbToGray = {
    Conversion::kRgbToGray,
    YuvFormat::kI420,
    {"7b9d1f3a5c7e49b0a2d4f6b8d0e2a4c6", "mf_Kivo_Crop_RGBToGray_Rotate_Resize_U8_NEON",
     "mf_Kivo_Crop_RGBToGray_Rotate_Resize_Neon_Quant_Inferface",
     "[ERROR] Unsupported Crop_RGBToGray_Rotate_Resize(FL).",
     "[ERROR] Wrong input data type in Crop_RGBToGray_Rotate_Resize.",
     "[ERROR] mf_Kivo_Crop_RGBToGray_Rotate_Resize_U8_NEON.", nullptr,
     "[ERROR] Unsupperted Channel Order (%d) in Crop_RGBToGray_Rotate_Resize(U8_NEON/Bilinear).\n"}};
// Any format other than kYuyv gives step 1 here. The input's h and w are taken as the size of the
// Y plane, and no chroma is read.
constexpr Operator kYPlaneToGray = {
    Conversion::kGray,
    YuvFormat::kI420,
    {"2d4f6b8d0f1a43c5e7a9c1e3f5b7d9f1", "mf_Kivo_Crop_YPlaneToGray_Rotate_Resize_U8_NEON", "",
     "[ERROR] Unsupported Crop_YPlaneToGray_Rotate_Resize(FL).",
     "[ERROR] Wrong input data type in Crop_YPlaneToGray_Rotate_Resize.", nullptr, nullptr, nullptr}};
// kYuyv makes Forward pass step 2, so only the Y bytes are sampled.
constexpr Operator kYuyvToGray = {
    Conversion::kGray,
    YuvFormat::kYuyv,
    {"8e0a2c4e6a8c40e2a4c6e8f0a2c4e6a8", "mf_Kivo_Crop_YUYVToGray_Rotate_Resize_U8_NEON", "",
     "[ERROR] Unsupported Crop_YUYVToGray_Rotate_Resize(FL_C).",
     "[ERROR] Wrong input data type in Crop_YUYVTOGray_Rotate_Resize.", nullptr, nullptr, nullptr}};
constexpr Operator kPlanes = {
    Conversion::kPlanes,
    YuvFormat::kI420,
    {"f1b3d5f7a9c14e36b8d0f2a4c6e8b0d2", "mf_Kivo_Crop_Rotate_Resize_U8C3", "",
     "[ERROR] Unsupported Crop_Rotate_Resize(FL)",
     "[ERROR] Wrong input data type in Crop_Rotate_Resize_Neon_forward.", nullptr, nullptr, nullptr}};

}  // namespace

// The public entries differ only in the constant they pass; a change to Forward or to a shared
// runner reaches several of them.
KivoStatus mf_Kivo_Crop_I420ToRGB_Rotate_Resize_Forward(Node node) { return Forward(node, kI420Operator); }
KivoStatus Crop_YV12TORGB_Rotate_Resize_Neon_forward(Node node) { return Forward(node, kYv12Operator); }
KivoStatus Crop_NV21TORGB_Rotate_Resize_Neon_forward(Node node) { return Forward(node, kNv21Operator); }
KivoStatus mf_Kivo_Crop_YUV422PToRGB_Rotate_Resize_Forward(Node node) {
  return Forward(node, kYuv422pOperator);
}
KivoStatus mf_Kivo_Crop_YUYVToRGB_Rotate_Resize_Forward(Node node) { return Forward(node, kYuyvOperator); }
KivoStatus mf_Kivo_Crop_RGBToGray_Rotate_Resize_Forward(Node node) { return Forward(node, kRgbToGray); }
KivoStatus mf_Kivo_Crop_YPlaneToGray_Rotate_Resize_Forward(Node node) { return Forward(node, kYPlaneToGray); }
KivoStatus mf_Kivo_Crop_YUYVToGray_Rotate_Resize_Forward(Node node) { return Forward(node, kYuyvToGray); }
KivoStatus Crop_Rotate_Resize_Neon_forward(Node node) { return Forward(node, kPlanes); }

}  // namespace zeltora::nn
