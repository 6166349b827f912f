// The input forms of the YUV image operators, and test code that packs a Picture into each of them in the
// geometry that the operators read: a one-tensor 4:2:0 image keeps its chroma planes at half the pitch.
#pragma once

#include <string>
#include <vector>

#include "netwriter/net_writer.h"
#include "support/nn/harness.h"
#include "support/nn/yuv_picture.h"

namespace zeltora::nn {

enum class Form {
  kNv21,
  kNv12,
  kNv21Planes,  // Y and V U pairs
  kNv12Planes,
  kNv21Rows,  // one plane of 1.5 times the rows
  kI420,
  kI420Planes,
  kYv12,
  kYv12Planes,
  kYuv422p,
  kYuv422pPlanes,
  kYuyv,
};

inline std::string NameOf(Form form) {
  constexpr const char* kNames[] = {"NV21",        "NV12",    "NV21 planes",    "NV12 planes",
                                    "NV21 rows",   "I420",    "I420 planes",    "YV12",
                                    "YV12 planes", "YUV422P", "YUV422P planes", "YUYV"};
  return kNames[static_cast<int>(form)];
}

inline bool Is420(Form form) { return form < Form::kYuv422p; }
inline bool IsYv12(Form form) { return form == Form::kYv12 || form == Form::kYv12Planes; }
inline bool IsNv12(Form form) { return form == Form::kNv12 || form == Form::kNv12Planes; }

enum class Family { kWhole, kCropResize, kRotate };

// The layer of a family that reads the form.
inline LayerCode LayerFor(Form form, Family family) {
  using enum LayerCode;
  constexpr LayerCode kLayers[][3] = {
      {kNv21ToRgb, kCropNv21ToRgbResize, kCropNv21ToRgbRotateResize},
      {kI420ToRgb, kCropI420ToRgbResize, kCropI420ToRgbRotateResize},
      {kYv12ToRgb, kCropYv12ToRgbResize, kCropYv12ToRgbRotateResize},
      {kYuv422pToRgb, kCropYuv422pToRgbResize, kCropYuv422pToRgbRotateResize},
      {kYuyvToRgb, kCropYuyvToRgbResize, kCropYuyvToRgbRotateResize},
  };
  const int format = form <= Form::kNv21Rows     ? 0
                     : form <= Form::kI420Planes ? 1
                     : form <= Form::kYv12Planes ? 2
                     : form == Form::kYuyv       ? 4
                                                 : 3;
  return kLayers[format][static_cast<int>(family)];
}

// The network inputs of a form for N pictures of h x w.
inline std::vector<writer::Value> ImageInputs(writer::NetWriter& net, Form form, int n, int h, int w) {
  using enum LayoutCode;
  const auto input = [&](int c, int rows, int columns, LayoutCode layout) {
    return net.Input({n, c, rows, columns}, {DataTypeCode::kUint8, layout});
  };
  switch (form) {
    case Form::kNv21:
      return {input(2, h, w, kNv21)};
    case Form::kNv12:
      return {input(2, h, w, kNv12)};
    case Form::kNv21Planes:
      return {input(1, h, w, kYPlane), input(1, h / 2, w, kVuPlane)};
    case Form::kNv12Planes:
      return {input(1, h, w, kYPlane), input(1, h / 2, w, kUvPlane)};
    case Form::kNv21Rows:
      return {input(1, h / 2 * 3, w, kNv21)};
    case Form::kI420:
      return {input(2, h, w, kI420)};
    case Form::kYv12:
      return {input(2, h, w, kYv12)};
    case Form::kI420Planes:
      return {input(1, h, w, kYPlane), input(1, h / 2, w / 2, kUPlane), input(1, h / 2, w / 2, kVPlane)};
    case Form::kYv12Planes:
      return {input(1, h, w, kYPlane), input(1, h / 2, w / 2, kVPlane), input(1, h / 2, w / 2, kUPlane)};
    case Form::kYuv422p:
      return {input(2, h, w, kYuv422p)};
    case Form::kYuv422pPlanes:  // two chroma rows to a line
      return {input(1, h, w, kYPlane), input(1, h / 2, w, kUPlane), input(1, h / 2, w, kVPlane)};
    case Form::kYuyv:
      return {input(1, h, 2 * w, kYuyv)};
  }
  return {};
}

// Writes item `n` of the picture into the form's tensors.
inline void PackPicture(test::LoadedNet& run, const std::vector<writer::Value>& inputs, Form form, int n,
                        const test::Picture& p) {
  using test::PutRows;
  const TensorRecord& y = run.tensor(inputs[0]);
  const ptrdiff_t pitch = test::PitchOf(y);
  uint8_t* const item = test::BytesOf(y) + n * PitchesOf(y).item;
  const int h = p.height, w = p.width, cw = p.chroma_columns, ch = p.chroma_rows;
  if (form == Form::kYuyv) {
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        uint8_t* const pair = item + r * pitch + 4 * (c / 2);
        pair[2 * (c % 2)] = p.Y(r, c);
        if (c / 2 < cw) {
          pair[1] = p.U(r, c / 2);
          pair[3] = p.V(r, c / 2);
        }
      }
    }
    return;
  }
  PutRows(item, pitch, p.y.data(), h, w);
  const auto pairs = [&](uint8_t* to, ptrdiff_t to_pitch, bool u_first) {
    for (int r = 0; r < ch; ++r) {
      for (int c = 0; c < cw; ++c) {
        to[r * to_pitch + 2 * c] = u_first ? p.U(r, c) : p.V(r, c);
        to[r * to_pitch + 2 * c + 1] = u_first ? p.V(r, c) : p.U(r, c);
      }
    }
  };
  const auto item_of = [&](size_t index) {
    const TensorRecord& t = run.tensor(inputs[index]);
    return test::BytesOf(t) + n * PitchesOf(t).item;
  };
  const std::vector<uint8_t>& first = IsYv12(form) ? p.v : p.u;
  const std::vector<uint8_t>& second = IsYv12(form) ? p.u : p.v;
  switch (form) {
    case Form::kNv21:
    case Form::kNv12:
    case Form::kNv21Rows:
      pairs(item + pitch * h, pitch, form == Form::kNv12);
      break;
    case Form::kNv21Planes:
    case Form::kNv12Planes:
      pairs(item_of(1), test::PitchOf(run.tensor(inputs[1])), form == Form::kNv12Planes);
      break;
    case Form::kI420:
    case Form::kYv12:
      PutRows(item + pitch * h, pitch / 2, first.data(), ch, cw);
      PutRows(item + pitch * h + pitch * h / 4, pitch / 2, second.data(), ch, cw);
      break;
    case Form::kI420Planes:
    case Form::kYv12Planes:
      PutRows(item_of(1), test::PitchOf(run.tensor(inputs[1])), first.data(), ch, cw);
      PutRows(item_of(2), test::PitchOf(run.tensor(inputs[2])), second.data(), ch, cw);
      break;
    case Form::kYuv422p:
    case Form::kYuv422pPlanes: {
      const bool one = form == Form::kYuv422p;
      uint8_t* const u = one ? item + pitch * h : item_of(1);
      uint8_t* const v = one ? item + pitch * h + pitch * h / 2 : item_of(2);
      for (int r = 0; r < ch; ++r) {
        const ptrdiff_t at = (r / 2) * pitch + (r % 2) * (w / 2);
        std::memcpy(u + at, &p.u[r * cw], cw);
        std::memcpy(v + at, &p.v[r * cw], cw);
      }
      break;
    }
    case Form::kYuyv:
      break;
  }
}

// Smooth pictures for `n` items, packed into the form's tensors.
inline std::vector<test::Picture> PackPictures(test::LoadedNet& run, const std::vector<writer::Value>& inputs,
                                               Form form, int n, int h, int w, uint32_t seed) {
  std::vector<test::Picture> pictures;
  for (int item = 0; item < n; ++item) {
    pictures.push_back(test::SmoothPicture(h, w, Is420(form) ? 2 : 1, seed + item));
    PackPicture(run, inputs, form, item, pictures.back());
  }
  return pictures;
}

// The forms whose chroma is a tensor of half the rows, or of two rows to a line, take only even sizes.
inline bool TakesSize(Form form, int h, int w) {
  const bool even_only = form == Form::kNv21Planes || form == Form::kNv12Planes ||
                         form == Form::kYuv422pPlanes || form == Form::kNv21Rows;
  return !even_only || (h % 2 == 0 && w % 2 == 0);
}

}  // namespace zeltora::nn
