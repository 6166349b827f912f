// Whole YUV images to planar RGB, without crop or resize. The input is read at the output's rows and
// columns; a 4:2:0 image converts its row pairs, so the last row of an odd height stays as it was.
#include <string>
#include <type_traits>
#include <utility>

#include "nn/cpu/image/image_operators.h"
#include "nn/cpu/image/yuv_forms.h"
#include "nn/cpu/image/yuv_image.h"
#include "nn/cpu/image/yuv_rows.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum LayoutCode;

// Each public function checks the element types and hands over to a converter, which checks what
// its format needs, describes the source as a YuvLayout and tests source and output for size
// before the first pixel is written. The planar and paired formats then share one path: ConvertAll
// walks the batch items, ConvertItem their rows or row pairs, and ConvertRows the pixels, with the
// chroma reader, the sink and the element type as template arguments. YUYV mixes luma and chroma
// in one row and has a row loop of its own.
constexpr char kTag[] = "9e41b7c2d05a48f6a13c7e28b4d09f57";

// The output tensor as three planes per item. The pitches count elements of T, not bytes, since
// they are added to a T pointer. The channel order is settled in Row by the choice of plane
// pointers, so the sinks write r, g and b without knowing it.
template <class T>
struct RgbOutput {
  T* data;
  Pitches pitch;
  bool bgr;

  RgbPlanes<T> Row(int n, int y) const {
    return RgbPlanesOf(data + n * pitch.item, pitch.plane, bgr).Offset(y * pitch.row);
  }
};

template <class T>
RgbOutput<T> OutputOf(const TensorRecord& out, ChannelOrder order) {
  return {out.data_as<T>(), PitchesOf(out), order == ChannelOrder::kBgr};
}

// The third plane starts 2 * p.plane elements into an item, so the end of its last row is the end
// of the item: with planes 1000 elements apart whose last row ends at 900, an item reaches to
// element 2900. An output without pixels fits, as nothing will be written.
template <class T>
bool OutputFits(const TensorRecord& out, int items) {
  const Pitches p = PitchesOf(out);  // float planes may be padded
  const Extent plane = RowsExtent(0, out.dims.h, p.row, out.dims.w);
  return plane.end == 0 || Holds(out, items, p.item, {0, 2 * p.plane + plane.end}, sizeof(T));
}

// Row pairs over one chroma row each (4:2:0), or every row over its own (4:2:2).
template <class Chroma, class Sink, class T>
void ConvertItem(const YuvItem& image, const RgbOutput<T>& out, int n, int height, int width, bool pairs) {
  const int samples = SamplesFor(width);
  if (pairs) {
    // The division drops an odd last row: a height of 5 gives k = 0 and 1, which write rows 0 to 3
    // from chroma rows 0 and 1.
    for (int k = 0; k < height / 2; ++k) {
      const RowGroup<2, T> rows = {{image.y + 2 * k * image.y_pitch, image.y + (2 * k + 1) * image.y_pitch},
                                   {out.Row(n, 2 * k), out.Row(n, 2 * k + 1)},
                                   image.U(k),
                                   image.V(k)};
      ConvertRows<Chroma, Sink>(rows, width, samples);
    }
    return;
  }
  // Here each luma row has a chroma row of the same index, so an odd height leaves no row over.
  for (int y = 0; y < height; ++y) {
    const RowGroup<1, T> row = {{image.y + y * image.y_pitch}, {out.Row(n, y)}, image.U(y), image.V(y)};
    ConvertRows<Chroma, Sink>(row, width, samples);
  }
}

// What every converter settles before it writes.
struct Conversion {
  YuvLayout layout;
  // The count that is both tested by Fits and converted by ConvertAll.
  int items;
  bool pairs;  // 4:2:0
};

// The source needs only the rows that ConvertItem reads: for 4:2:0 and a height of 5 these are 4
// luma and 2 chroma rows, so a source without a fifth row passes. The output must still hold all h
// rows. These counts have to stay in step with the loops of ConvertItem, which test no bounds
// themselves.
bool Fits(const Conversion& c, const TensorRecord& out, int element_bytes) {
  const int h = out.dims.h, w = out.dims.w;
  const int luma_rows = c.pairs ? h / 2 * 2 : h;
  const int chroma_rows = c.pairs ? h / 2 : h;
  // A size of 1 stands for bytes, any other for floats.
  const bool output =
      element_bytes == 1 ? OutputFits<uint8_t>(out, c.items) : OutputFits<float>(out, c.items);
  return output && c.layout.Fits(c.items, luma_rows, w, chroma_rows, SamplesFor(w));
}

// Sink and T must agree: for uint8_t ConvertRows hands the sink ready chroma terms, as ByteSink
// expects, and for any other type the raw samples, as FloatSink does.
template <class Chroma, class Sink, class T>
void ConvertAll(const Conversion& c, const TensorRecord& out, ChannelOrder order) {
  const RgbOutput<T> rgb = OutputOf<T>(out, order);
  const int h = out.dims.h, w = out.dims.w;
  for (int n = 0; n < c.items; ++n) {
    // The chroma row and sample counts are those that Fits tested; other values here could place
    // the planes where nothing was checked.
    ConvertItem<Chroma, Sink>(c.layout.Item(n, c.pairs ? h / 2 : h, SamplesFor(w)), rgb, n, h, w, c.pairs);
  }
}

KivoStatus OutsideItsTensor(LogSite site) {
  return Fail(site, "[ERROR] A plane of the image lies outside its tensor.", kBadArgument);
}

// Other codes have to be refused before OutputOf, which takes every order but kBgr for RGB.
bool IsOrder(ChannelOrder order) { return order == ChannelOrder::kRgb || order == ChannelOrder::kBgr; }

ChannelOrder OrderOf(Node node) { return node.params<ColorConvertLayerParams>().channel_order; }

// ---- NV21ToRGB, also to float.

struct Nv21Names {
  const char* runner;
  const char* kernel;
  const char* suffix;  // in the messages
};

constexpr Nv21Names kNv21Bytes = {"mf_Kivo_NV21ToRGB_Quant_OpEnv_U8_Neon",
                                  "mf_Kivo_NV21ToRGB_Neon_Quant_Inferface", "NV21ToRGB_U8_Neon"};
constexpr Nv21Names kNv21Floats = {"mf_Kivo_NV21ToRGB_OpEnv_FL_Neon", "mf_Kivo_NV21ToRGB_Neon_FL_Inferface",
                                   "NV21ToRGB_FL_Neon"};

// Takes the image as one tensor or as a luma and a chroma tensor. It serves NV21 and NV12, which
// differ only in which byte of a chroma pair comes first. An empty batch succeeds once the inputs
// have passed, before layout and channel order are looked at.
template <class T>
KivoStatus Nv21ToRgb(Node node, const Nv21Names& names) {
  const TensorRecord& y = node.input();
  const TensorRecord& out = node.output();
  const LogSite site(names.runner);
  LayoutCode order = y.layout;
  if (node.input_count() == 2) {
    // Only the suffix is filled in here; the %d fields stay in the text as a format. The strings
    // are named variables so that their c_str() pointers stay valid through the call.
    const std::string sizes = std::string("[ERROR] The parameter is wrong in ") + names.suffix +
                              " (B:%d %d, C:%d %d, H:%d %d, W:%d %d).\n";
    const std::string layouts =
        std::string("[ERROR] Unsupported input's layout (%d, %d) in ") + names.suffix + ".\n";
    if (const KivoStatus s = CheckChromaTensor(node, site, sizes.c_str(), layouts.c_str(), order); Failed(s))
      return s;
  } else if (node.input_count() != 1) {
    Log(site, "[ERROR] The number of inputs is wrong (%d) in %s.\n", static_cast<int>(node.input_count()),
        names.suffix);
    return kBadArgument;
  }
  const int items = out.dims.n;
  if (items < 1) return kOk;
  // The branch at the end takes every code but kNv12 for NV21, so any third layout has to stop
  // here.
  if ((order != kNv21 && order != kNv12) || !IsOrder(OrderOf(node))) {
    LogLine(names.kernel, "[ERROR] Unsupported Input Data Layout.");
    return Fail(site, (std::string("[ERROR] ") + names.kernel).c_str(), kUnsupported);
  }
  YuvLayout layout = YuvSourceOf(node, YuvFormat::kNv21, order == kNv12).layout;
  if (node.input_count() == 1 &&
      y.dims.c == 1) {  // one plane of 1.5 times the rows: chroma after the output's
    // For an output of 480 rows and an input of 720, this is minus 240 rows: the chroma start
    // moves from behind row 720 back to behind row 480. The type is signed because the move is
    // normally negative. It must come before Fits, which has to test the offsets that are really
    // used.
    const ptrdiff_t moved = RowPitchOf(y) * (out.dims.h - y.dims.h);
    layout.u.offset += moved;
    layout.v.offset += moved;
  }
  const Conversion c = {layout, items, true};
  if (!Fits(c, out, sizeof(T))) return OutsideItsTensor(site);
  using Sink = std::conditional_t<std::is_same_v<T, float>, FloatSink, ByteSink>;
  // PairedChroma loads both samples through the pointer of the one that comes first, u for NV12
  // and v for NV21. The wrong argument would start each load one byte off the pair.
  if (order == kNv12) {
    ConvertAll<PairedChroma<true>, Sink, T>(c, out, OrderOf(node));
  } else {
    ConvertAll<PairedChroma<false>, Sink, T>(c, out, OrderOf(node));
  }
  return kOk;
}

// ---- The planar formats and YUYV.

KivoStatus RunPlanar(Node node, const Conversion& c, LogSite site) {
  const TensorRecord& out = node.output();
  if (!Fits(c, out, 1)) return OutsideItsTensor(site);
  // U and V are read through separate pointers, so YV12 needs no reader of its own: the order of
  // its planes is already in the layout's offsets.
  ConvertAll<PlanarChroma, ByteSink, uint8_t>(c, out, OrderOf(node));
  return kOk;
}

// Logs the specific text under the kernel's name, then fails under the runner's name with the
// kernel as the message.
KivoStatus RefuseOrder(const char* kernel, const char* runner, const char* first_text) {
  LogLine(kernel, first_text);
  return Fail(runner, (std::string("[ERROR] ") + kernel).c_str(), kUnsupported);
}

// The batch count comes from the input here, and Fits holds the output to the same count. An empty
// batch succeeds before the channel order is checked.
KivoStatus I420ToRgb(Node node) {
  constexpr char kRunner[] = "mf_Kivo_I420ToRGB_Quant_OpEnv_U8_NEON";
  const TensorRecord& y = node.input();
  if (node.input_count() != 1 && node.input_count() != 3) {
    Log(kRunner, "[ERROR] The number of inputs is wrong (%d) in I420ToRGB.\n",
        static_cast<int>(node.input_count()));
    return kBadArgument;
  }
  if (y.dims.n < 1) return kOk;
  if (!IsOrder(OrderOf(node))) {
    return RefuseOrder("mf_Kivo_I420ToRGB_Neon_Quant_Inferface", kRunner,
                       "[ERROR] Unsupported Output Data Layout.");
  }
  return RunPlanar(node, {YuvSourceOf(node, YuvFormat::kI420, true).layout, y.dims.n, true}, kRunner);
}

// Unlike I420ToRgb, this takes the batch count from the output.
KivoStatus Yv12ToRgb(Node node) {
  constexpr char kRunner[] = "mf_Kivo_YV12ToRGB_OpEnv_U8_Neon";
  const TensorRecord& y = node.input();
  if (node.input_count() == 3) {
    // Separate planes must come in the order Y, V, U. The two chroma planes are equal in size, so
    // without the layout codes a swap would pass the size checks and only show as wrong colours.
    if (y.layout != kYPlane || node.input(1).layout != kVPlane || node.input(2).layout != kUPlane)
      return Fail(kRunner, "[ERROR] Unsupported data layout in YV12ToRGB_Neon_U8 inputs:3", kBadArgument);
  } else if (node.input_count() != 1) {
    Log(kRunner, "[ERROR] The number of inputs is wrong (%d) in YV12ToRGB_Neon_U8.\n",
        static_cast<int>(node.input_count()));
    return kBadArgument;
  }
  const int items = node.output().dims.n;
  if (items < 1) return kOk;
  if ((node.input_count() == 1 && y.layout != kYv12) || !IsOrder(OrderOf(node))) {
    constexpr char kKernel[] = "mf_Kivo_YV21ToRGB_Neon_Quant_Inferface";
    Log(kKernel, "[ERROR] Unsupported Input Data Layout (datalayout:%d, chlorder:%d).\n",
        static_cast<int>(y.layout.get()), static_cast<int>(OrderOf(node)));
    return Fail(kRunner, "[ERROR] mf_Kivo_YV21ToRGB_Neon_Quant_Inferface", kUnsupported);
  }
  return RunPlanar(node, {YuvSourceOf(node, YuvFormat::kYv12, true).layout, items, true}, kRunner);
}

KivoStatus Yuv422pToRgb(Node node) {
  constexpr char kRunner[] = "mf_Kivo_YUV422PToRGB_Quant_OpEnv_U8_NEON";
  const TensorRecord& y = node.input();
  if (node.input_count() != 1 && node.input_count() != 3) {
    Log(kRunner, "[ERROR] The number of inputs is wrong (%d) in YUV422PToRGB_Neon_U8.\n",
        static_cast<int>(node.input_count()));
    return kBadArgument;
  }
  if (y.dims.n < 1) return kOk;
  if (!IsOrder(OrderOf(node))) {
    return RefuseOrder("mf_Kivo_YUV422PToRGB_Neon_Quant_Inferface", kRunner,
                       "[ERROR] Unsupported Output Data Layout.");
  }
  // With `pairs` false every output row is written, also at an odd height.
  return RunPlanar(node, {YuvSourceOf(node, YuvFormat::kYuv422p, true).layout, y.dims.n, false}, kRunner);
}

// Does not go through ConvertAll, because RowGroup wants the luma bytes of a row side by side and
// here they are every second byte.
KivoStatus YuyvToRgb(Node node) {
  constexpr char kRunner[] = "mf_Kivo_YUYVToRGB_Quant_OpEnv_U8_NEON";
  const TensorRecord& out = node.output();
  const int items = out.dims.n;
  if (items < 1) return kOk;
  if (!IsOrder(OrderOf(node))) {
    return RefuseOrder("mf_Kivo_YUYVToRGB_Neon_Quant_Inferface", kRunner,
                       "[ERROR] Unsupported Output Data Layout in YUYVTORGB.");
  }
  const YuvLayout layout = YuvSourceOf(node, YuvFormat::kYuyv, true).layout;
  // Chroma rows are counted like luma rows, since each row carries its own samples.
  if (!OutputFits<uint8_t>(out, items) ||
      !layout.Fits(items, out.dims.h, out.dims.w, out.dims.h, SamplesFor(out.dims.w)))
    return OutsideItsTensor(kRunner);
  const RgbOutput<uint8_t> rgb = OutputOf<uint8_t>(out, OrderOf(node));
  for (int n = 0; n < items; ++n) {
    const uint8_t* const rows = layout.y.at(n);
    // At an odd width the last pixel borrows the chroma of the last whole pair: with 5 pixels,
    // pixel 4 takes its luma from byte 8 and its U and V from bytes 5 and 7.
    for (int r = 0; r < out.dims.h; ++r) ConvertYuyvRow(rows + r * layout.y_pitch, rgb.Row(n, r), out.dims.w);
  }
  return kOk;
}

KivoStatus OutputTypeDiffers(const char* name) {
  Log(kTag, "[ERROR] The output of %s should have the data type of its input.\n", name);
  return kUnsupported;
}

}  // namespace

// The one conversion here that can write floats. The types tested here fix T, and with it the sink
// and the element size of the bounds check, so no other pair of types may reach Nv21ToRgb.
KivoStatus mf_Kivo_NV21ToRGB_Forward(Node node) {
  const DataTypeCode in = node.input().type, out = node.output().type;
  if (in == DataTypeCode::kUint8 && out == DataTypeCode::kFloat32)
    return LogIfFailed(kTag, "[ERROR] mf_Kivo_NV21ToRGB_OpEnv_FL_Neon", Nv21ToRgb<float>(node, kNv21Floats));
  if (in != DataTypeCode::kUint8 || out != DataTypeCode::kUint8) {
    Log(kTag, "Error: Unsupported data element type in nv21torgb (input:%d output:%d).\n",
        static_cast<int>(in), static_cast<int>(out));
    return kUnsupported;
  }
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_NV21ToRGB_Quant_OpEnv_U8_Neon",
                     Nv21ToRgb<uint8_t>(node, kNv21Bytes));
}

// Float input is kUnsupported and any other type but bytes kBadArgument. The output is compared
// last, when the input is known to be bytes.
KivoStatus mf_Kivo_I420ToRGB_Forward(Node node) {
  const DataTypeCode in = node.input().type;
  if (in == DataTypeCode::kFloat32) return Fail(kTag, "[ERROR] Unsupported I420ToRGB(FL)", kUnsupported);
  if (in != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Wrong input data type in I420TORGB.", kBadArgument);
  if (node.output().type != in) return OutputTypeDiffers("I420ToRGB");
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_I420ToRGB_Quant_OpEnv_U8_NEON.", I420ToRgb(node));
}

// Bytes to floats only gets a message of its own; its status is the same as for the other refused
// pairs.
KivoStatus mf_Kivo_YV12ToRGB_Forward(Node node) {
  const DataTypeCode in = node.input().type, out = node.output().type;
  if (in == DataTypeCode::kUint8 && out == DataTypeCode::kFloat32)
    return Fail(kTag, "[ERROR] Unsupported YV12ToRGB (FL).", kUnsupported);
  if (in != DataTypeCode::kUint8 || out != DataTypeCode::kUint8) {
    Log(kTag, "Error: Unsupported data element type in yv12torgb (input:%d output:%d).\n",
        static_cast<int>(in), static_cast<int>(out));
    return kUnsupported;
  }
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_YV12ToRGB_OpEnv_U8_Neon", Yv12ToRgb(node));
}

KivoStatus mf_Kivo_YUV422PToRGB_Forward(Node node) {
  const DataTypeCode in = node.input().type;
  if (in == DataTypeCode::kFloat32) return Fail(kTag, "[ERROR] Unsupported YUV422PTORGB(FL)", kUnsupported);
  if (in != DataTypeCode::kUint8)
    return Fail(kTag, "[ERROR] Wrong input data type in YUV422PTORGB.", kBadArgument);
  if (node.output().type != in) return OutputTypeDiffers("YUV422PToRGB");
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_YUV422PToRGB_Quant_OpEnv_U8_NEON.", Yuv422pToRgb(node));
}

// Both refusals return kUnsupported; the second also logs the two type codes.
KivoStatus mf_Kivo_YUYVToRGB_Forward(Node node) {
  const DataTypeCode in = node.input().type, out = node.output().type;
  if (in == DataTypeCode::kFloat32 && out == DataTypeCode::kFloat32)
    return Fail(kTag, "[ERROR] Unsuppoted YUYVTORGB(FL)", kUnsupported);
  if (in != DataTypeCode::kUint8 || out != DataTypeCode::kUint8) {
    Log(kTag, "Error: Unsupported data element type in yuyvtorgb (input:%d output:%d).\n",
        static_cast<int>(in), static_cast<int>(out));
    return kUnsupported;
  }
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_YUYVToRGB_Quant_OpEnv_U8_NEON", YuyvToRgb(node));
}

}  // namespace zeltora::nn
