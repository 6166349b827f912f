/*
 * Builds the layers that turn camera images into tensors and the fixed-point layers around them.
 * Every builder passes its inputs and output formats to AddLayer or AddNode, along with a callback
 * that fills in the layer's parameter record. Where several layer codes share one record, the
 * caller supplies the code and the builder writes the same fields for each of them. FixPoint does
 * one thing more: once the layer exists, it sets the alignment of the result, which can depend on
 * the inferred dims.
 */
#include "netwriter/layers/image.h"

#include <algorithm>

namespace zeltora::nn::writer {
namespace {

// The modes listed here are the ones whose output takes a padded fixed-point layout. Any other
// mode gets a dense result in FixPoint.
bool Converts(FixPointMode mode) {
  return mode == FixPointMode::kConvert || mode == FixPointMode::kConvertAlias1 ||
         mode == FixPointMode::kConvertAlias5;
}

// The alignment words that choose the rule; the record's size then covers its padding.
Dims FixedAlignment(const Dims& dims, const FixedPadding& padding) {
  // With kRows, a multiple of 32 gives n = 32. A multiple of 1 on a width of 224 gives n = 224,
  // and on a width of 1 it gives n = 2, so the first word is above 1 whenever this rule is chosen.
  Require(padding.multiple >= 1, "a fixed-point multiple is at least 1");
  if (padding.rule == FixedPadding::Rule::kChannels) {
    // Under this rule n is 1 and the multiple goes into h. A multiple of 1 would give all ones,
    // the same words as kDense, and the choice of rule would be lost.
    Require(padding.multiple > 1, "padding to a multiple of planes needs a multiple above 1");
    return {.n = 1, .c = 1, .h = padding.multiple, .w = 1, .d = 1};
  }
  // The rows rule is the first word; a multiple of 1 is every row as it is, the width itself.
  return {.n = padding.multiple > 1 ? padding.multiple : std::max(dims.w, 2), .c = 1, .h = 1, .w = 1, .d = 1};
}

constexpr Dims kDense = {.n = 1, .c = 1, .h = 1, .w = 1, .d = 1};

}  // namespace

// The padding has an effect only when the mode converts; otherwise it is ignored without an error.
Value FixPoint(Value x, uint32_t factor, TensorFormat output, FixPointMode mode, FixedPadding padding) {
  const Value y = AddLayer(LayerCode::kFixPoint, {{x}, {}, {output}}, [&](FixPointLayerParams& p) {
    p.factor = factor;
    p.mode = mode;
  });
  // This has to follow AddLayer, because the rows rule may need the width of y.
  return y.AlignTo(Converts(mode) ? FixedAlignment(y.dims(), padding) : kDense);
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

// Refuses an empty image and otherwise passes the tensors on unchanged. It does not compare their
// number with what the layer code expects.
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
  // The callback writes this one record type whatever the code is, so the code must belong to a
  // layer that uses it.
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
  // kCropRotateResize keeps the type of its first input, while the other codes give uint8. Only
  // the type is used from this format, since the layout is kNchw in both cases.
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
