// How the crop operators find the planes of a YUV source in their 1, 2 or 3 input tensors. The chroma of a
// one-tensor 4:2:0 image follows its Y plane in the compact form: planes at half the pitch, the second a
// quarter of the Y plane further.
#pragma once

#include "nn/core/log.h"
#include "nn/core/net_image.h"
#include "nn/cpu/image/yuv_image.h"

namespace zeltora::nn {

enum class YuvFormat { kI420, kYv12, kNv21, kYuv422p, kYuyv };

constexpr bool Is420(YuvFormat f) {
  return f == YuvFormat::kI420 || f == YuvFormat::kYv12 || f == YuvFormat::kNv21;
}

// A source image: its planes, and its size in pixels.
struct YuvSource {
  YuvLayout layout;
  int height = 0;
  int width = 0;
  int chroma_rows = 0;
  int samples = 0;

  YuvItem Item(int n) const { return layout.Item(n, chroma_rows, samples); }
  bool Fits(int items) const { return layout.Fits(items, height, width, chroma_rows, samples); }
};

// `item_planes` planes of a tensor make an item of the image: the C of the Y tensor. Chroma planes of their
// own step by their tensors' rows and items. `u_first` orders interleaved pairs.
inline YuvSource YuvSourceOf(Node node, YuvFormat format, bool u_first) {
  const TensorRecord& y = node.input();
  const ptrdiff_t p = RowPitchOf(y), plane = PlaneBytesOf(y), item = PitchesOf(y).item;
  YuvSource s = {.layout = {.y = {&y, 0, item}, .y_pitch = p}, .height = y.dims.h, .width = y.dims.w};
  YuvLayout& l = s.layout;
  const bool one = node.input_count() == 1;
  switch (format) {
    case YuvFormat::kI420:
    case YuvFormat::kYv12:
      if (one) {
        l.u = {&y, plane, item};
        l.v = {&y, plane + plane / 4, item};
        l.SetChromaPitch(p / 2);
      } else {
        const TensorRecord &c = node.input(1), &d = node.input(2);
        l.u = {&c, 0, PitchesOf(c).item};
        l.v = {&d, 0, PitchesOf(d).item};
        l.u_pitch = RowPitchOf(c);
        l.v_pitch = RowPitchOf(d);
      }
      if (format == YuvFormat::kYv12) {
        std::swap(l.u, l.v);
        std::swap(l.u_pitch, l.v_pitch);
      }
      break;
    case YuvFormat::kNv21: {
      const PlaneSpot chroma =
          one ? PlaneSpot{&y, plane, item} : PlaneSpot{&node.input(1), 0, PitchesOf(node.input(1)).item};
      l.u = {chroma.tensor, chroma.offset + (u_first ? 0 : 1), chroma.item_pitch};
      l.v = {chroma.tensor, chroma.offset + (u_first ? 1 : 0), chroma.item_pitch};
      l.SetChromaPitch(one ? p : RowPitchOf(node.input(1)));
      l.chroma_step = 2;
      break;
    }
    case YuvFormat::kYuv422p:
      l.u = one ? PlaneSpot{&y, plane, item} : PlaneSpot{&node.input(1), 0, PitchesOf(node.input(1)).item};
      l.v = one ? PlaneSpot{&y, plane + plane / 2, item}
                : PlaneSpot{&node.input(2), 0, PitchesOf(node.input(2)).item};
      l.u_pitch = one ? p : RowPitchOf(node.input(1));
      l.v_pitch = one ? p : RowPitchOf(node.input(2));
      l.odd_row = y.dims.w / 2;
      l.rules = ChromaRows::kLinePairs;
      break;
    case YuvFormat::kYuyv:
      s.width = y.dims.w / 2;
      l.u = {&y, 1, item};
      l.v = {&y, 3, item};
      l.y_step = 2;
      l.SetChromaPitch(p);
      l.chroma_step = 4;
      break;
  }
  s.chroma_rows = Is420(format) ? std::max(s.height / 2, 1) : s.height;
  s.samples = SamplesFor(s.width);
  return s;
}

// A Y plane and its interleaved chroma in two tensors must agree: the chroma has half the rows and the same
// width, channels and items, and the layouts are a Y plane and a plane of pairs. `sizes` and `layouts` are
// the operator's messages. Gives the order of the pairs.
inline KivoStatus CheckChromaTensor(Node node, LogSite site, const char* sizes, const char* layouts,
                                    LayoutCode& order) {
  const TensorRecord& y = node.input();
  const TensorRecord& c = node.input(1);
  const Dims a = c.dims, b = y.dims;
  if (a.h * 2 != b.h || a.w != b.w || a.c != b.c || a.n != b.n) {
    Log(site, sizes, a.n, b.n, a.c, b.c, a.h, b.h, a.w, b.w);
    return KivoStatus::kBadArgument;
  }
  if (y.layout != LayoutCode::kYPlane ||
      (c.layout != LayoutCode::kUvPlane && c.layout != LayoutCode::kVuPlane)) {
    Log(site, layouts, static_cast<int>(y.layout.get()), static_cast<int>(c.layout.get()));
    return KivoStatus::kBadArgument;
  }
  order = c.layout == LayoutCode::kUvPlane ? LayoutCode::kNv12 : LayoutCode::kNv21;
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
