// The input forms of the YUV image operators, and test code that packs a Picture into each of them in the
// geometry that the operators read: a one-tensor 4:2:0 image keeps its chroma planes at half the pitch.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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

// Where item n of an input begins, and its row pitch in bytes.
struct ItemRows {
  uint8_t* item;
  ptrdiff_t pitch;
};

// Writes a picture into the item of each of the form's inputs.
inline void PackPictureInto(const std::vector<ItemRows>& to, Form form, const test::Picture& p) {
  using test::PutRows;
  uint8_t* const item = to[0].item;
  const ptrdiff_t pitch = to[0].pitch;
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
  const auto pairs = [&](uint8_t* at, ptrdiff_t at_pitch, bool u_first) {
    for (int r = 0; r < ch; ++r) {
      for (int c = 0; c < cw; ++c) {
        at[r * at_pitch + 2 * c] = u_first ? p.U(r, c) : p.V(r, c);
        at[r * at_pitch + 2 * c + 1] = u_first ? p.V(r, c) : p.U(r, c);
      }
    }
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
      pairs(to[1].item, to[1].pitch, form == Form::kNv12Planes);
      break;
    case Form::kI420:
    case Form::kYv12:
      PutRows(item + pitch * h, pitch / 2, first.data(), ch, cw);
      PutRows(item + pitch * h + pitch * h / 4, pitch / 2, second.data(), ch, cw);
      break;
    case Form::kI420Planes:
    case Form::kYv12Planes:
      PutRows(to[1].item, to[1].pitch, first.data(), ch, cw);
      PutRows(to[2].item, to[2].pitch, second.data(), ch, cw);
      break;
    case Form::kYuv422p:
    case Form::kYuv422pPlanes: {
      const bool one = form == Form::kYuv422p;
      uint8_t* const u = one ? item + pitch * h : to[1].item;
      uint8_t* const v = one ? item + pitch * h + pitch * h / 2 : to[2].item;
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

// Writes item `n` of the picture into the form's tensors.
inline void PackPicture(test::LoadedNet& run, const std::vector<writer::Value>& inputs, Form form, int n,
                        const test::Picture& p) {
  std::vector<ItemRows> to;
  for (const writer::Value& input : inputs) {
    const TensorRecord& t = run.tensor(input);
    to.push_back({test::BytesOf(t) + n * PitchesOf(t).item, test::PitchOf(t)});
  }
  PackPictureInto(to, form, p);
}

// The caller's buffers of the form's inputs, without padding, holding the pictures as their items.
inline std::vector<test::Dense<uint8_t>> CallerBuffers(test::LoadedNet& run,
                                                       const std::vector<writer::Value>& inputs, Form form,
                                                       const std::vector<test::Picture>& pictures) {
  std::vector<test::Dense<uint8_t>> buffers;
  for (const writer::Value& input : inputs) buffers.emplace_back(run.tensor(input).dims);
  for (size_t n = 0; n < pictures.size(); ++n) {
    std::vector<ItemRows> to;
    for (test::Dense<uint8_t>& buffer : buffers) {
      const Dims dims = buffer.dims;
      to.push_back({&buffer.values[n * dims.c * dims.h * dims.w], dims.w});
    }
    PackPictureInto(to, form, pictures[n]);
  }
  return buffers;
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

struct PictureRun {
  KivoStatus status;
  test::Dense<uint8_t> out;
  std::vector<test::Picture> pictures;
};

// Smooth pictures for `n` items through `layer` by the road given: packed into the form's tensors for the
// layer alone, or handed to the whole network in the caller's buffers.
inline PictureRun RunOnPictures(test::LoadedNet& run, const std::vector<writer::Value>& inputs,
                                writer::Value layer, Form form, int n, int h, int w, uint32_t seed,
                                test::Road road) {
  if (road == test::Road::kLayerAlone) {
    std::vector<test::Picture> pictures = PackPictures(run, inputs, form, n, h, w, seed);
    const KivoStatus status = run.Forward(layer);
    return {status, run.Read<uint8_t>(layer), std::move(pictures)};
  }
  std::vector<test::Picture> pictures;
  for (int item = 0; item < n; ++item)
    pictures.push_back(test::SmoothPicture(h, w, Is420(form) ? 2 : 1, seed + item));
  const KivoStatus status = run.Run(CallerBuffers(run, inputs, form, pictures));
  return {status, run.Output<uint8_t>(), std::move(pictures)};
}

// The same for a network of one layer, which `build` makes from the form's inputs.
template <class Build>
PictureRun RunLayerOnPictures(Form form, int n, int h, int w, uint32_t seed, test::Road road, Build build) {
  writer::NetWriter net;
  const std::vector<writer::Value> inputs = ImageInputs(net, form, n, h, w);
  const writer::Value layer = build(inputs);
  net.Output(layer);
  test::LoadedNet run(net);
  return RunOnPictures(run, inputs, layer, form, n, h, w, seed, road);
}

// With every tensor's N at 0 the layer is done at once, whatever else its record says, and writes nothing.
inline void ExpectAnEmptyBatchDone(test::LoadedNet& run, const std::vector<writer::Value>& inputs,
                                   writer::Value layer) {
  for (const writer::Value& input : inputs) run.tensor(input).dims.n = 0;
  run.tensor(layer).dims.n = 0;
  EXPECT_EQ(run.Forward(layer), KivoStatus::kOk);
  EXPECT_TRUE(run.Untouched(layer));
}

// The forms whose chroma is a tensor of half the rows, or of two rows to a line, take only even sizes.
inline bool TakesSize(Form form, int h, int w) {
  const bool even_only = form == Form::kNv21Planes || form == Form::kNv12Planes ||
                         form == Form::kYuv422pPlanes || form == Form::kNv21Rows;
  return !even_only || (h % 2 == 0 && w % 2 == 0);
}

}  // namespace zeltora::nn
