#include "netwriter/layers/image.h"

#include <bit>

#include "base/numeric.h"

namespace zeltora::nn::writer {
namespace {

bool Converts(FixPointMode mode) {
  return mode == FixPointMode::kConvert || mode == FixPointMode::kConvertAlias1 ||
         mode == FixPointMode::kConvertAlias5;
}

int32_t PowerOfTwoAtLeast(int64_t value) {
  Require(value >= 1 && value <= (int64_t{1} << 30), "a fixed-point tensor is too large");
  return static_cast<int32_t>(std::bit_ceil(static_cast<uint64_t>(value)));
}

// Alignment words that choose the rule and leave room for its padding: a plane or a row of the record is
// at least a padded one.
Dims FixedAlignment(const Dims& dims, DataTypeCode type, const FixedPadding& padding) {
  Require(padding.multiple >= 1, "a fixed-point multiple is at least 1");
  if (padding.rule == FixedPadding::Rule::kChannels) {
    Require(padding.multiple > 1 && dims.c % padding.multiple == 0,
            "padding to a multiple of planes needs a multiple of planes");
    return {.n = 1, .c = 1, .h = padding.multiple, .w = 1, .d = 1};
  }
  // The rows rule is the first word; a multiple of 1 is every row as it is, the width itself.
  const int32_t multiple = padding.multiple > 1 ? padding.multiple : std::max(dims.w, 2);
  const int64_t row = RoundUp<int64_t>(dims.w, multiple);
  if (type == DataTypeCode::kUint8)
    return {.n = multiple, .c = 1, .h = 1, .w = PowerOfTwoAtLeast(row), .d = 1};
  return {.n = multiple, .c = PowerOfTwoAtLeast(row * dims.h), .h = 1, .w = 1, .d = 1};
}

constexpr Dims kDense = {.n = 1, .c = 1, .h = 1, .w = 1, .d = 1};

}  // namespace

Value FixPoint(Value x, uint32_t factor, TensorFormat output, FixPointMode mode, FixedPadding padding) {
  const Value y = AddLayer(LayerCode::kFixPoint, {{x}, {}, {output}}, [&](FixPointLayerParams& p) {
    p.factor = factor;
    p.mode = mode;
  });
  return y.AlignTo(Converts(mode) ? FixedAlignment(y.dims(), output.type, padding) : kDense);
}

Value UnfixPoint(Value x, uint32_t factor, TensorFormat output, FixPointMode mode) {
  return AddLayer(LayerCode::kUnfixPoint, {{x}, {}, {output}}, [&](FixPointLayerParams& p) {
    p.factor = factor;
    p.mode = mode;
  });
}

Value Dequantize(Value x) { return AddLayer(LayerCode::kDequantize, {{x}, {}, {{DataTypeCode::kFloat32}}}); }

Value Crop(Value x, CropWindow window) {
  return AddLayer(LayerCode::kCrop, {{x}}, [&](CropLayerParams& p) {
    p.left = window.left;
    p.top = window.top;
    p.height = window.height;
    p.width = window.width;
  });
}

namespace {

void SetWindow(CropLayerParams& p, const CropWindow& w) {
  p.left = w.left;
  p.top = w.top;
  p.height = w.height;
  p.width = w.width;
}

TensorFormat RgbFormat(DataTypeCode type = DataTypeCode::kUint8) { return {type, LayoutCode::kNchw}; }

std::vector<Value> Inputs(const std::vector<Value>& image) {
  Require(!image.empty(), "an image has a tensor");
  return image;
}

}  // namespace

Value CropResize(Value x, const ResizeOptions& o) {
  return AddLayer(LayerCode::kCropResize, {{x}, {}, {RgbFormat()}}, [&](CropResizeLayerParams& p) {
    SetWindow(p.crop, o.window);
    p.mode = o.mode;
    p.out_h = o.out_h;
    p.out_w = o.out_w;
  });
}

Value CropToRgbResize(LayerCode code, const std::vector<Value>& image, const ResizeOptions& o) {
  return AddNode(code, {Inputs(image), {}, {RgbFormat()}}, [&](Node node) {
    auto& p = node.params<CropConvertResizeLayerParams>();
    SetWindow(p.crop, o.window);
    p.channel_order = o.order;
    p.mode = o.mode;
    p.out_h = o.out_h;
    p.out_w = o.out_w;
  });
}

Value YuvToRgb(LayerCode code, const std::vector<Value>& image, ChannelOrder order, DataTypeCode output) {
  return AddNode(code, {Inputs(image), {}, {RgbFormat(output)}},
                 [&](Node node) { node.params<ColorConvertLayerParams>().channel_order = order; });
}

Value RgbToYuv(LayerCode code, Value rgb, LayoutCode layout, ChannelOrder order) {
  return AddNode(code, {{rgb}, {}, {{DataTypeCode::kUint8, layout}}},
                 [&](Node node) { node.params<ColorConvertLayerParams>().channel_order = order; });
}

Value CropRotateResize(LayerCode code, const std::vector<Value>& image, const RotateOptions& o) {
  const TensorFormat output = code == LayerCode::kCropRotateResize ? image.front().format() : RgbFormat();
  return AddNode(code, {Inputs(image), {}, {{output.type, LayoutCode::kNchw}}}, [&](Node node) {
    auto& p = node.params<CropRotateResizeLayerParams>();
    p.crop_h = o.crop_h;
    p.crop_w = o.crop_w;
    p.angle = o.angle;
    p.source_center_x = o.source_x;
    p.source_center_y = o.source_y;
    p.out_center_x = o.out_x;
    p.out_center_y = o.out_y;
    p.scale = o.scale;
    p.out_h = o.out_h;
    p.out_w = o.out_w;
    p.channel_order = o.order;
  });
}

}  // namespace zeltora::nn::writer
