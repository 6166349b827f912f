// Layers that bring camera images into a network and results out of it. A YUV image is one uint8 tensor of
// two planes (the Y plane, then its chroma in the layout's form; YUYV one plane with W in bytes), or its
// planes as tensors of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "netwriter/net_writer.h"
#include "nn/core/layers/image_params.h"

namespace zeltora::nn::writer {

// The fixed-point layout of a converting fixPoint's output and an unfixPoint's input: rows padded to a
// multiple of `multiple` (kRows), or items padded to a multiple of `multiple` planes (kChannels).
struct FixedPadding {
  enum class Rule { kRows, kChannels };
  Rule rule = Rule::kRows;
  int32_t multiple = 1;
};

// `output` is int32 or uint8 for a conversion, the input's type otherwise.
Value FixPoint(Value x, uint32_t factor, TensorFormat output, FixPointMode mode = FixPointMode::kConvert,
               FixedPadding padding = {});
// `output` is float32 or uint8 for a conversion, the input's type otherwise.
Value UnfixPoint(Value x, uint32_t factor, TensorFormat output, FixPointMode mode = FixPointMode::kConvert);

// uint8 to float32.
Value Dequantize(Value x);

struct CropWindow {
  int32_t left = 0, top = 0, height = 0, width = 0;
};

// Of one tensor; the output has the window's size inside the input.
Value Crop(Value x, CropWindow window);

struct ResizeOptions {
  CropWindow window;
  ResizeMode mode = ResizeMode::kBilinear;
  int32_t out_h = 0, out_w = 0;
  ChannelOrder order = ChannelOrder::kRgb;  // of the converters' RGB
};

Value CropResize(Value x, const ResizeOptions& options);

// kCropI420ToRgbResize and its siblings, on the image's one, two or three tensors.
Value CropToRgbResize(LayerCode code, const std::vector<Value>& image, const ResizeOptions& options);

// kI420ToRgb and its siblings. The output is uint8, or float32 for kNv21ToRgb.
Value YuvToRgb(LayerCode code, const std::vector<Value>& image, ChannelOrder order = ChannelOrder::kRgb,
               DataTypeCode output = DataTypeCode::kUint8);

// kRgbToI420 and its siblings; the output has `layout`, the form that Output reads.
Value RgbToYuv(LayerCode code, Value rgb, LayoutCode layout, ChannelOrder order = ChannelOrder::kRgb);

struct RotateOptions {
  int32_t crop_h = 0, crop_w = 0;
  int32_t angle = 0;  // degrees
  int32_t source_x = 0, source_y = 0;
  int32_t out_x = 0, out_y = 0;
  float scale = 1;
  int32_t out_h = 0, out_w = 0;
  ChannelOrder order = ChannelOrder::kRgb;
};

// kCropI420ToRgbRotateResize and its siblings, kCropRotateResize included.
Value CropRotateResize(LayerCode code, const std::vector<Value>& image, const RotateOptions& options);

}  // namespace zeltora::nn::writer
