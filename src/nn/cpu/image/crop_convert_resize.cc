// Crop, convert and resize in one pass: a window of a YUV frame becomes planar RGB of the output's size.
// Bilinear: each of the four luma neighbours brings the chroma that belongs to it, and Y, U and V are blended
// alike before they are converted. The chroma of a neighbour is found from the chroma window's origin plus
// the halved offset within the window, each halved on its own. Nearest: the chroma of the source pixel.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "nn/cpu/image/color_rules.h"
#include "nn/cpu/image/image_operators.h"
#include "nn/cpu/image/resize_window.h"
#include "nn/cpu/image/yuv_forms.h"
#include "nn/cpu/image/yuv_rows.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

// What a kernel is given for one item.
struct KernelArgs {
  YuvItem image;
  YuvFormat format;
  int source_h, source_w;
  int out_h, out_w;
  // Distance between output rows. The nearest table also uses it, as the distance from its luma
  // half to its chroma half.
  ptrdiff_t out_pitch;
  RgbPlanes<uint8_t> out;
  // The window's origin in the whole frame. The bilinear column table counts from this origin,
  // while the nearest table holds positions in the whole frame.
  int64_t left, top;
  const ResizeTables* tables;
};

using Kernel = void (*)(const KernelArgs&);

// ---- Bilinear.

// Y samples kYStep bytes apart, chroma samples kChromaStep; YUYV finds a pixel's chroma by its whole column.
template <int kYStep, int kChromaStep, bool kWholeColumns>
struct WindowSource {
  static constexpr int kComponents = 3;
  const KernelArgs& a;
  // These three are set in declaration order: chroma_left reads left, and both read `a`.
  int left = static_cast<int>(a.left);
  int chroma_left = kWholeColumns ? left : left / 2;
  int last_sample = a.image.last_sample;

  struct RowState {
    const uint8_t* y0;
    const uint8_t* y1;
    const uint8_t* u0;
    const uint8_t* u1;
    const uint8_t* v0;
    const uint8_t* v1;
  };

  // The chroma row of the window's row `offset`.
  int ChromaRow(int offset) const {
    // Halving apart matters at odd origins: with top 3 and offset 1 the row is 1 + 0 = 1, not (3 +
    // 1) / 2 = 2. The minimum keeps the last luma rows on a chroma row that exists.
    const int64_t r = Is420(a.format) ? a.top / 2 + offset / 2 : a.top + offset;
    return static_cast<int>(std::min<int64_t>(r, a.image.last_chroma_row));
  }

  const uint8_t* LumaRow(int offset) const {
    // For separate or paired chroma the pointer already includes left. For YUYV it stays at the
    // start of the row and Fetch adds left, because the chroma there depends on the whole column.
    return a.image.y + (a.top + offset) * a.image.y_pitch + (kWholeColumns ? 0 : ptrdiff_t{left} * kYStep);
  }

  RowState Rows(int ya, int yb) const {
    const YuvItem& im = a.image;
    const int c0 = ChromaRow(ya), c1 = ChromaRow(yb);
    // Resolves the upper and the lower source row to pointers, so that Fetch has just column
    // offsets to add.
    return {LumaRow(ya), LumaRow(yb), im.U(c0), im.U(c1), im.V(c0), im.V(c1)};
  }

  ZELTORA_ALWAYS_INLINE int ChromaOffset(int x) const {
    // With left 3 and x 1, YUYV takes sample (3 + 1) >> 1 = 2, while the other forms take 1 + 0 =
    // 1. The result is limited to the last sample and then turned into a byte offset.
    const int j = kWholeColumns ? (left + x) >> 1 : chroma_left + (x >> 1);
    return std::min(j, last_sample) * kChromaStep;
  }

  ZELTORA_ALWAYS_INLINE void Fetch(const RowState& s, int xa, int xb, int lane, Neighbours<3>& n) const {
    // Here a and b are the left and right neighbours in the upper row, c and d those in the lower
    // row. The first index is the component, 0 for Y, 1 for U and 2 for V, which StoreRgb relies
    // on.
    const int ya = (kWholeColumns ? left + xa : xa) * kYStep, yb = (kWholeColumns ? left + xb : xb) * kYStep;
    const int ca = ChromaOffset(xa), cb = ChromaOffset(xb);
    n.a[0][lane] = s.y0[ya];
    n.b[0][lane] = s.y0[yb];
    n.c[0][lane] = s.y1[ya];
    n.d[0][lane] = s.y1[yb];
    n.a[1][lane] = s.u0[ca];
    n.b[1][lane] = s.u0[cb];
    n.c[1][lane] = s.u1[ca];
    n.d[1][lane] = s.u1[cb];
    n.a[2][lane] = s.v0[ca];
    n.b[2][lane] = s.v0[cb];
    n.c[2][lane] = s.v1[ca];
    n.d[2][lane] = s.v1[cb];
  }
};

// The YUV-to-RGB rule on four blended pixels.
ZELTORA_ALWAYS_INLINE void StoreRgb(const RgbPlanes<uint8_t>& row, int x, int lanes, const Blends<3>& yuv) {
  using namespace color;
  // The same arithmetic as mf_Kivo_YuvToRgb_U8, with the rounding half added before the shift. For
  // Y 100 and V 138 red is (6553600 + 32768 + 918810) >> 16 = 114. For byte inputs the sums stay
  // far inside 32 bits.
  const int32x4_t t = vaddq_s32(vshlq_n_s32(yuv.value[0], 16), vdupq_n_s32(kHalf));
  const int32x4_t u = vsubq_s32(yuv.value[1], vdupq_n_s32(128));
  const int32x4_t v = vsubq_s32(yuv.value[2], vdupq_n_s32(128));
  StoreLanes(row.r + x, vshrq_n_s32(vmlaq_n_s32(t, v, kRv), 16), lanes);
  StoreLanes(row.g + x, vshrq_n_s32(vmlaq_n_s32(vmlaq_n_s32(t, u, kGu), v, kGv), 16), lanes);
  StoreLanes(row.b + x, vshrq_n_s32(vmlaq_n_s32(t, u, kBu), 16), lanes);
}

template <int kYStep, int kChromaStep, bool kWholeColumns>
void BilinearKernel(const KernelArgs& a) {
  const WindowSource<kYStep, kChromaStep, kWholeColumns> source{a};
  for (int y = 0; y < a.out_h; ++y) {
    // The row table gives two window rows and a weight for each output row; the column table is
    // shared by all rows.
    const RgbPlanes<uint8_t> row = a.out.Offset(y * a.out_pitch);
    BilinearRow(source, a.tables->rows[y], a.tables->columns, a.out_w,
                [&](int x, int lanes, const Blends<3>& b)
                    ZELTORA_INLINE_LAMBDA { StoreRgb(row, x, lanes, b); });
  }
}

// Interleaved chroma, with loads of two bytes: a Y neighbour and the one right of it, and a whole chroma
// pair. Where both Y neighbours are one column, the pair left of it is blended with the full weight, which
// gives that column exactly; its chroma neighbours are one pair, which any weight leaves as it is. What a
// column needs is the same in every row, so the column table is packed once per call into PackedColumn.
struct PackedColumn {
  int32_t luma;     // of the left byte of the Y pair
  uint32_t chroma;  // of the pairs of neighbours a and b, 16 unsigned bits each
  int32_t weight;
};
// The packed entries overwrite the column table in place, entry by entry, so the sizes must match.
static_assert(sizeof(PackedColumn) == sizeof(BilinearCoord));

// Whether every chroma offset fits 16 bits, and the window has two columns to pair.
bool CanPack(const KernelArgs& a) {
  // An offset is at most twice last_sample: 32767 gives 65534 and passes, 32768 gives 65536 and
  // does not. The last output column has the largest i1, and if that is 0 the window has a single
  // column, so a two-byte luma load would reach past it. Ask this before PackColumns, which
  // replaces the i1 values.
  return 2 * int64_t{a.image.last_sample} < 65535 && a.tables->columns[a.out_w - 1].i1 > 0;
}

void PackColumns(const KernelArgs& a) {
  const WindowSource<1, 2, false> source{a};
  auto* const packed = std::bit_cast<PackedColumn*>(a.tables->columns);
  for (int x = 0; x < a.out_w; ++x) {
    // Copied out first, because packed[x] lies on the same memory.
    const BilinearCoord column = a.tables->columns[x];
    const bool one_column = column.i1 == column.i0;
    // Neighbour a goes into the low half and b into the high half. With left 0, i0 5 and i1 6 the
    // samples are 2 and 3, the byte offsets 4 and 6, and the entry is 4 + 6 * 65536 = 393220.
    const uint32_t chroma = static_cast<uint32_t>(source.ChromaOffset(column.i0)) |
                            static_cast<uint32_t>(source.ChromaOffset(column.i1)) << 16;
    // Three cases. Columns 5 and 6 keep luma 5 and their weight. Columns 5 and 5 become luma 4
    // with the full weight, which selects the right byte, column 5. Columns 0 and 0 have nothing
    // to their left, so they keep luma 0 with weight 0, which selects the left byte.
    packed[x] = {column.i0 - (one_column && column.i0 > 0 ? 1 : 0), chroma,
                 one_column ? (column.i0 > 0 ? 1 << kWeightBits : 0) : column.weight};
  }
}

ZELTORA_ALWAYS_INLINE int32x4_t ByteOf(uint32x4_t lanes, int byte) {
  // NEON shifts right when the count is negative, so byte 2 is moved down by 16 bits and then
  // masked. Lane 0x44332211 gives 0x22 for byte 1.
  return vreinterpretq_s32_u32(vandq_u32(vshlq_u32(lanes, vdupq_n_s32(-8 * byte)), vdupq_n_u32(0xFF)));
}

ZELTORA_ALWAYS_INLINE uint32_t TwoBytes(const uint8_t* p) {
  uint16_t v;
  // Copied through memcpy because p may be odd. On a little-endian target p[0] ends up in the low
  // byte, which is the order that ByteOf counts in.
  std::memcpy(&v, p, 2);
  return v;
}

// After PackColumns.
void BilinearPairedKernel(const KernelArgs& a) {
  const WindowSource<1, 2, false> source{a};
  // Place of U within a pair, told from which of the two plane pointers comes first.
  const int u_byte = a.image.u < a.image.v ? 0 : 1;
  const auto* const columns = std::bit_cast<const PackedColumn*>(a.tables->columns);
  for (int y = 0; y < a.out_h; ++y) {
    const RgbPlanes<uint8_t> row = a.out.Offset(y * a.out_pitch);
    const BilinearCoord& r = a.tables->rows[y];
    // LumaRow already includes the window's left edge, matching PackedColumn's luma, which counts
    // from there.
    const uint8_t *const y0 = source.LumaRow(r.i0), *const y1 = source.LumaRow(r.i1);
    const uint8_t* const c0 = a.image.Pairs(source.ChromaRow(r.i0));
    const uint8_t* const c1 = a.image.Pairs(source.ChromaRow(r.i1));
    const int32x4_t wy = vdupq_n_s32(r.weight);
    // Handles one to four output pixels. Just the `lanes` entries in use are read from the table,
    // so the last, shorter step does not run past its end.
    const auto step = [&](int x, int lanes) ZELTORA_INLINE_LAMBDA {
      // Lanes that are not filled stay 0 and still go through the arithmetic; StoreRgb is told how
      // many lanes to store.
      uint32_t luma[4] = {}, top[4] = {}, bottom[4] = {};
      int32_t weight[4] = {};
      for (int lane = 0; lane < lanes; ++lane) {
        const PackedColumn c = columns[x + lane];
        const uint32_t ca = c.chroma & 0xFFFF, cb = c.chroma >> 16;
        // Bytes 0 and 1 are the left and right Y of the upper row, bytes 2 and 3 those of the
        // lower row.
        luma[lane] = TwoBytes(y0 + c.luma) | TwoBytes(y1 + c.luma) << 16;
        // Bytes 0 and 1 are the pair of neighbour a, bytes 2 and 3 that of b. The upper and the
        // lower row need a word each, since a pair is twice as wide as a Y sample.
        top[lane] = TwoBytes(c0 + ca) | TwoBytes(c0 + cb) << 16;
        bottom[lane] = TwoBytes(c1 + ca) | TwoBytes(c1 + cb) << 16;
        weight[lane] = c.weight;
      }
      const int32x4_t w = vld1q_s32(weight);
      // Blends across the columns in each row first and then between the rows, the same order as
      // for luma.
      const auto blend = [&](uint32x4_t upper, uint32x4_t lower, int first,
                             int second) ZELTORA_INLINE_LAMBDA {
        const int32x4_t t = Lerp<kWeightBits>(ByteOf(upper, first), ByteOf(upper, second), w);
        const int32x4_t b = Lerp<kWeightBits>(ByteOf(lower, first), ByteOf(lower, second), w);
        return Lerp<kWeightBits>(t, b, wy);
      };
      const uint32x4_t l = vld1q_u32(luma), u = vld1q_u32(top), d = vld1q_u32(bottom);
      Blends<3> yuv;
      yuv.value[0] = Lerp<kWeightBits>(Lerp<kWeightBits>(ByteOf(l, 0), ByteOf(l, 1), w),
                                       Lerp<kWeightBits>(ByteOf(l, 2), ByteOf(l, 3), w), wy);
      // With V first, u_byte is 1: U is read from bytes 1 and 3, and V from bytes 0 and 2. With U
      // first the two sets change places.
      yuv.value[1] = blend(u, d, u_byte, 2 + u_byte);
      yuv.value[2] = blend(u, d, 1 - u_byte, 3 - u_byte);
      StoreRgb(row, x, lanes, yuv);
    };
    int x = 0;
    for (; x + 4 <= a.out_w; x += 4) step(x, 4);
    if (x < a.out_w) step(x, a.out_w - x);
  }
}

// ---- Nearest: the table holds the luma offsets of the columns, then their chroma offsets, once per call.

void FillNearestTable(const KernelArgs& a) {
  const int64_t step = NearestStep(a.tables->scale_x);
  int32_t* const luma = a.tables->nearest;
  // NearestKernel finds the chroma half at the same distance, so the two must change together. The
  // table needs room for out_pitch entries plus another out_w.
  int32_t* const chroma = luma + a.out_pitch;
  for (int x = 0; x < a.out_w; ++x) {
    // A column of the whole frame, held within the source by the last argument.
    const int32_t c = NearestCoordinate(a.left, x, step, a.source_w - 1);
    luma[x] = c * a.image.y_step;
    // With the YUYV steps of 2 and 4, column 5 has its luma at byte 10 and its chroma at byte 8.
    // Limiting the sample covers a last column that has no chroma of its own.
    chroma[x] = std::min(c / 2, a.image.last_sample) * a.image.chroma_step;
  }
}

// After FillNearestTable.
void NearestKernel(const KernelArgs& a) {
  const int32_t* const luma = a.tables->nearest;
  const int32_t* const chroma = luma + a.out_pitch;
  const int64_t step = NearestStep(a.tables->scale_y);
  const YuvItem& im = a.image;
  for (int y = 0; y < a.out_h; ++y) {
    const int32_t r = NearestCoordinate(a.top, y, step, a.source_h - 1);
    // Halves the row of the whole frame, unlike ChromaRow, which halves the origin and the offset
    // apart.
    const int c = std::min(Is420(a.format) ? r / 2 : r, im.last_chroma_row);
    const uint8_t *const ys = im.y + r * im.y_pitch, *const us = im.U(c), *const vs = im.V(c);
    const RgbPlanes<uint8_t> row = a.out.Offset(y * a.out_pitch);
    int x = 0;
    for (; x + 8 <= a.out_w; x += 8) {
      // The table offsets can be any distance apart, so the bytes are gathered one by one before
      // the vector arithmetic.
      uint8_t yy[8], uu[8], vv[8];
      for (int i = 0; i < 8; ++i) {
        yy[i] = ys[luma[x + i]];
        uu[i] = us[chroma[x + i]];
        vv[i] = vs[chroma[x + i]];
      }
      // Each pixel brings its own chroma sample here, so the terms are used directly, without the
      // doubling of LowPixels and HighPixels.
      ByteSink::Store(row, x, RgbOf(vld1_u8(yy), ChromaTermsOf(vld1_u8(uu), vld1_u8(vv))));
    }
    // The last out_w % 8 pixels. The scalar rule gives the same values as the vector one, so the
    // change of method does not show.
    for (; x < a.out_w; ++x) ByteSink::Pixel(row, x, ys[luma[x]], us[chroma[x]], vs[chroma[x]]);
  }
}

// Indexed by the chroma's sample step and the resize mode; the channel order is a swap of planes.
constexpr Kernel kPlanarKernels[] = {BilinearKernel<1, 1, false>, NearestKernel};
// Slot 0 is bilinear and slot 1 nearest. Run compares against slot 0 of this table to decide
// whether the columns may be packed, so the paired kernel has to stay there.
constexpr Kernel kPairedKernels[] = {BilinearKernel<1, 2, false>, NearestKernel};
constexpr Kernel kYuyvKernels[] = {BilinearKernel<2, 4, true>, NearestKernel};

// ---- The runners.

struct Texts {
  const char* runner;
  const char* kernel;  // the variant selection
  const char* forward_failed;
  const char* count;    // with %d
  const char* variant;  // under the kernel's name
};

struct Plan {
  YuvFormat format;
  // A reference, so the texts must outlive the plan; the runners pass constants of this file.
  const Texts& texts;
  // Matters for paired chroma. The other formats leave the default, which passes the order test in
  // Run.
  LayoutCode chroma_order = LayoutCode::kNv21;
};

KivoStatus RefuseVariant(const Texts& t) {
  // Two messages: the details under the kernel's name, then the failure under the runner's name.
  LogLine(t.kernel, t.variant);
  return Fail(t.runner, (std::string("[ERROR] ") + t.kernel + ".").c_str(), kUnsupported);
}

KivoStatus Run(Node node, const Plan& plan) {
  const Texts& t = plan.texts;
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const CropConvertResizeLayerParams& p = node.params<CropConvertResizeLayerParams>();
  // An empty batch or output succeeds before the parameters are looked at. What follows may rely
  // on out_w being at least 1, as CanPack reads the last column.
  if (in.dims.n < 1 || out.dims.h < 1 || out.dims.w < 1) return kOk;
  const bool order_known = plan.chroma_order == LayoutCode::kNv21 || plan.chroma_order == LayoutCode::kNv12;
  // This also guards the kernel lookup below, which uses the mode as an array index.
  if (!IsResizeMode(p.mode) || !order_known ||
      (p.channel_order != ChannelOrder::kRgb && p.channel_order != ChannelOrder::kBgr))
    return RefuseVariant(t);
  const YuvSource source = YuvSourceOf(node, plan.format, plan.chroma_order == LayoutCode::kNv12);
  const Window window = {p.crop.left, p.crop.top, p.crop.height, p.crop.width};
  // A null result means that the window is usable; otherwise the text is the message to report.
  if (const char* fault = WindowFault(window, source.width, source.height, p.mode))
    return Fail(t.runner, fault, kBadArgument);
  const Pitches op = PitchesOf(out);
  if (!source.Fits(in.dims.n) ||
      !Holds(out, in.dims.n, op.item, RowsExtent(0, 3 * int64_t{out.dims.h}, op.row, out.dims.w)))
    return Fail(t.runner, "[ERROR] A plane of the image lies outside its tensor.", kBadArgument);

  // Built after the window has been checked, and once for the whole batch.
  const ResizeTables tables = BuildResizeTables(node, window, out.dims.h, out.dims.w, p.mode);
  const Kernel* const kernels = plan.format == YuvFormat::kYuyv   ? kYuyvKernels
                                : plan.format == YuvFormat::kNv21 ? kPairedKernels
                                                                  : kPlanarKernels;
  Kernel kernel = kernels[static_cast<int>(p.mode.get())];
  // Stays set for the later items. The columns are packed on the first item alone, since a second
  // pass would read packed entries as coordinates.
  bool packed = false;
  for (int n = 0; n < in.dims.n; ++n) {
    const KernelArgs args = {
        source.Item(n),
        plan.format,
        source.height,
        source.width,
        out.dims.h,
        out.dims.w,
        op.row,
        RgbPlanesOf(out.data_as<uint8_t>() + n * op.item, op.plane, p.channel_order == ChannelOrder::kBgr),
        window.left,
        window.top,
        &tables};
    if (n == 0 && p.mode == ResizeMode::kNearest) FillNearestTable(args);  // the same for every item
    // When CanPack declines, the general bilinear kernel runs on the untouched table.
    if (n == 0 && kernel == kPairedKernels[0] && CanPack(args)) {
      PackColumns(args);
      packed = true;
    }
    (packed ? BilinearPairedKernel : kernel)(args);
  }
  return kOk;
}

KivoStatus CountIs(Node node, const Texts& t, uint32_t a, uint32_t b) {
  if (node.input_count() == a || node.input_count() == b) return kOk;
  // The count text is used as a format and takes the number of inputs.
  Log(t.runner, t.count, static_cast<int>(node.input_count()));
  return kBadArgument;
}

constexpr Texts kI420Texts = {
    "mf_Kivo_Crop_I420ToRGB_Resize_OpEnv_U8_NEON", "mf_Kivo_Crop_I420ToRGB_Resize_Neon_Quant_Inferface",
    "[ERROR] mf_Kivo_Crop_I420ToRGB_Resize_OpEnv_U8_NEON.",
    "[ERROR] The number of inputs is wrong (%d) in Crop_I420ToRGB_Resize_U8_Neon.\n",
    "[LOG] Unsupported Channel Order in Crop_I420ToRGB_Resize_U8."};
constexpr Texts kYv12Texts = {
    "mf_Kivo_Crop_YV12ToRGB_Resize_OpEnv_U8_Neon", "mf_Kivo_Crop_YV12ToRGB_Resize_Neon_Quant_Inferface",
    "[ERROR] mf_Kivo_Crop_YV12ToRGB_Resize_OpEnv_U8_Neon.",
    "[ERROR] The number of inputs is wrong (%d) in Crop_YV12ToRGB_Resize_Neon_U8.\n",
    "[LOG] Unsupported Channel Order in Crop_YV12ToRGB_Resize_U8."};
constexpr Texts kNv21Texts = {
    "mf_Kivo_Crop_NV21ToRGB_Resize_U8_NEON", "mf_Kivo_Crop_NV21ToRGB_Resize_Neon_Quant_Inferface",
    "[ERROR] mf_Kivo_Crop_NV21ToRGB_Resize_U8_NEON.",
    "[ERROR] The number of inputs is wrong (%d) in Crop_NV21ToRGB_Resize_U8_Neon.\n",
    "[ERROR] Unsupported Channel Order in Crop_NV21ToRGB_Resize_U8."};
constexpr Texts kYuv422pTexts = {
    "mf_Kivo_Crop_YUV422PToRGB_Resize_U8_NEON", "mf_Kivo_Crop_YUV422PToRGB_Resize_Neon_Quant_Inferface",
    "[ERROR] mf_Kivo_Crop_YUV422PToRGB_Resize_U8_NEON.",
    "[ERROR] The number of inputs is wrong (%d) in Crop_YUV422PToRGB_Resize_Neon_U8.\n",
    "[LOG] Unsupported Channel Order in Crop_YUV422PToRGB_Resize_U8."};
constexpr Texts kYuyvTexts = {"mf_Kivo_Crop_YUYVToRGB_Resize_U8_NEON",
                              "mf_Kivo_Crop_YUYVToRGB_Resize_Neon_Quant_Inferface",
                              "[ERROR] mf_Kivo_Crop_YUYVToRGB_Resize_U8_NEON.", "",
                              "[LOG] Unsupported Channel Order in Crop_YUYVToRGB_Resize_U8."};

KivoStatus RunI420(Node node) {
  // The image comes either as one buffer or as three separate planes.
  if (const KivoStatus s = CountIs(node, kI420Texts, 1, 3); Failed(s)) return s;
  return Run(node, {YuvFormat::kI420, kI420Texts});
}

KivoStatus RunYv12(Node node) {
  if (const KivoStatus s = CountIs(node, kYv12Texts, 1, 3); Failed(s)) return s;
  return Run(node, {YuvFormat::kYv12, kYv12Texts});
}

KivoStatus RunNv21(Node node) {
  // Tested here as well as in Run, because this runner answers a wrong mode with kBadArgument
  // while Run would answer kUnsupported.
  if (!IsResizeMode(node.params<CropConvertResizeLayerParams>().mode))
    return Fail(kNv21Texts.runner, "[ERRO] Unsupported Resize Mode in Crop_NV21TORGB_Resize(U8_NEON).",
                kBadArgument);
  if (const KivoStatus s = CountIs(node, kNv21Texts, 1, 2); Failed(s)) return s;
  const TensorRecord& y = node.input();
  // With one buffer the layout itself names the chroma order, and Run refuses a layout that is
  // neither NV21 nor NV12.
  if (node.input_count() == 1) return Run(node, {YuvFormat::kNv21, kNv21Texts, y.layout});
  const TensorRecord& c = node.input(1);
  const Dims a = c.dims, b = y.dims;
  // The chroma plane has half the rows but the same width, as each pair takes two bytes: a 640 x
  // 480 Y plane needs 640 x 240. An odd luma height never matches.
  if (a.h * 2 != b.h || a.w != b.w || a.c != b.c || a.n != b.n) {
    Log(kNv21Texts.runner,
        "[ERROR] The parameter is wrong inCrop_NV21ToRGB_Resize_U8_Neon (B:%d %d, C:%d %d, H:%d %d, W:%d "
        "%d).\n",
        a.n, b.n, a.c, b.c, a.h, b.h, a.w, b.w);
    return kBadArgument;
  }
  if (y.layout != LayoutCode::kYPlane ||
      (c.layout != LayoutCode::kVuPlane && c.layout != LayoutCode::kUvPlane)) {
    Log(kNv21Texts.runner, "[ERROR] Unsupported input's layout (%d, %d) in Crop_NV21ToRGB_Resize_U8_Neon.\n",
        static_cast<int>(y.layout.get()), static_cast<int>(c.layout.get()));
    return kBadArgument;
  }
  // The layout of the second plane decides the order: U first is treated as NV12, V first as NV21.
  return Run(node, {YuvFormat::kNv21, kNv21Texts,
                    c.layout == LayoutCode::kUvPlane ? LayoutCode::kNv12 : LayoutCode::kNv21});
}

KivoStatus RunYuv422p(Node node) {
  if (!IsResizeMode(node.params<CropConvertResizeLayerParams>().mode))
    return Fail(kYuv422pTexts.runner, "[ERROR] Unspported Resize Mode in Crop_YUV422PToRGB_Resize(U8_NEON).",
                kUnsupported);
  if (const KivoStatus s = CountIs(node, kYuv422pTexts, 1, 3); Failed(s)) return s;
  return Run(node, {YuvFormat::kYuv422p, kYuv422pTexts});
}

KivoStatus RunYuyv(Node node) { return Run(node, {YuvFormat::kYuyv, kYuyvTexts}); }

// The Forward's answers to the input's type.
struct ForwardTexts {
  const char* tag;
  const char* float_text;
  // Differs between formats: YV12 answers float input with kBadArgument, the other four with
  // kUnsupported.
  KivoStatus float_status;
  const char* other_text;
  const Texts& runner;
};

KivoStatus Forward(Node node, const ForwardTexts& f, KivoStatus (*run)(Node)) {
  const DataTypeCode type = node.input().type;
  // Float has a message of its own and is tested before the general type check, which would
  // otherwise catch it.
  if (type == DataTypeCode::kFloat32) return Fail(f.tag, f.float_text, f.float_status);
  if (type != DataTypeCode::kUint8) return Fail(f.tag, f.other_text, kBadArgument);
  // The kernels write bytes, so a uint8 input needs a uint8 output.
  if (node.output().type != type)
    return Fail(f.tag, "[ERROR] The output should have the data type of the input.", kUnsupported);
  return LogIfFailed(f.tag, f.runner.forward_failed, run(node));
}

size_t ScratchBytes(Node node) {
  // The room has to cover both halves of the nearest table, luma and chroma offsets, as
  // FillNearestTable lays them out.
  return ResizeScratchBytes(node.output(), node.params<CropConvertResizeLayerParams>().mode, 2);
}

}  // namespace

size_t CropConvertResizeScratchBytes(Node node) { return ScratchBytes(node); }

KivoStatus mf_Kivo_Crop_ConvertResize_RebaseScratch(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node,
                                                    Ref<MemoryPlan> plan) {
  return RebaseResizeScratch<CropConvertResizeLayerParams>(net, env, node, plan);
}

KivoStatus Crop_I420ToRGB_Resize_Neon_forward(Node node) {
  return Forward(
      node,
      {"0c5e8b1f7a2d4936b8e3c1f05a9d7e24", "[ERROR] Unsuuprted Crop_I420TORGB_Resize (FL)", kUnsupported,
       "[ERROR] Wrong input data type in Crop_I420ToRGB_Resize_Neon_forward.", kI420Texts},
      RunI420);
}

KivoStatus Crop_YV12ToRGB_Resize_Neon_forward(Node node) {
  return Forward(
      node,
      {"5a1f3c7e9b0d4862a4c6e8f13b5d7092", "[ERROR] Unsupported Data Type (FLOAT) in Crop_YV12ToRGB_Resize.",
       kBadArgument, "[ERROR] Wrong input data type in Crop_YV12ToRGB_Resize_Neon_forward.", kYv12Texts},
      RunYv12);
}

KivoStatus Crop_NV21TORGB_Resize_Neon_forward(Node node) {
  return Forward(
      node,
      {"e27b94c0d5f14a83967e2b0c4d8f1a65", "[ERROR] Unsupported Crop_NV21TORGB_Resize(FL).", kUnsupported,
       "[ERROR] Wrong input data type in Crop_NV21TORGB_Resize_Neon_forward.", kNv21Texts},
      RunNv21);
}

KivoStatus mf_Kivo_Crop_YUV422PToRGB_Resize_Forward(Node node) {
  return Forward(node,
                 {"83d0f6a2c9e54b17a0d5e7c2f94b1863", "[ERROR] Unsupported Crop_YUV422PToRGB_Resize(FL)",
                  kUnsupported, "[ERROR] Wrong input data type in Crop_YUV422PTORGB_Resize.", kYuv422pTexts},
                 RunYuv422p);
}

KivoStatus mf_Kivo_Crop_YUYVToRGB_Resize_Forward(Node node) {
  return Forward(node,
                 {"b94e2a07f1c3485d9e6a0b2c7d4f1e38", "[ERROR] Unsupported Crop_YUYVToRGB_Resize(FL).",
                  kUnsupported, "[ERROR] Wrong input data type in Crop_YUYVTORGB_Resize.", kYuyvTexts},
                 RunYuyv);
}

}  // namespace zeltora::nn
