// Shapes of the layers that crop, convert and resample images.
#include <initializer_list>

#include "nn/core/layers/shape.h"
#include "nn/core/layers/shape_rules.h"

namespace zeltora::nn::shape_rule {
namespace {

bool InputsAre(Node node, std::initializer_list<LayoutCode> layouts) {
  uint32_t i = 0;
  return node.input_count() == layouts.size() &&
         std::ranges::all_of(layouts, [&](LayoutCode layout) { return node.input(i++).layout == layout; });
}

bool Accepts(ImageInput form, Node node) {
  using enum LayoutCode;
  if (node.input_count() == 1) return true;
  switch (form) {
    case ImageInput::kYuvPlanes:
      return InputsAre(node, {kYPlane, kUPlane, kVPlane});
    case ImageInput::kYvuPlanes:
      return InputsAre(node, {kYPlane, kVPlane, kUPlane});
    case ImageInput::kYAndChroma:
      return InputsAre(node, {kYPlane, kUvPlane}) || InputsAre(node, {kYPlane, kVuPlane});
    case ImageInput::kOneTensor:
      break;
  }
  return false;
}

template <class Params>
Shape WithStoredSize(Node node, const Shape& in) {
  const Params& p = node.params<Params>();
  return {in.n, in.c, p.out_h, p.out_w};
}

Shape Sized(Node node, ImageSize size) {
  const Shape in = InputShape(node);
  switch (size) {
    case ImageSize::kHalfWidth:
      return {in.n, in.c, in.h, in.w.get() >> 1};
    case ImageSize::kDoubleWidth:
      return {in.n, in.c, in.h, in.w * 2};
    case ImageSize::kLumaRows:
      return {in.n, in.c, node.input_count() == 1 && in.c == 1 ? in.h * 2 / 3 : in.h, in.w};
    case ImageSize::kResized:
      return WithStoredSize<CropResizeLayerParams>(node, in);
    case ImageSize::kConverted:
      return WithStoredSize<CropConvertResizeLayerParams>(node, in);
    case ImageSize::kRotated:
      return WithStoredSize<CropRotateResizeLayerParams>(node, in);
    case ImageSize::kSame:
      break;
  }
  return in;
}

// The output has the channels of all planes.
KivoStatus Crop(Node node) {
  using enum ImageInput;
  if (!Accepts(kYuvPlanes, node) && !Accepts(kYvuPlanes, node) && !Accepts(kYAndChroma, node)) {
    return KivoStatus::kBadArgument;
  }
  const auto& p = node.params<CropLayerParams>();
  const Shape in = JoinedInputs(node, kAxisC);
  return SetOutput4d(node, {in.n, in.c, std::min<Extent>(in.h, p.height), std::min<Extent>(in.w, p.width)});
}

float ToFloat(Extent extent) { return static_cast<float>(extent.get()); }

template <class Params>
bool HasStoredSize(const Params& p) {
  return p.out_h != 0 || p.out_w != 0;
}

template <class Params>
Shape Resized(Node node) {
  const Params& p = node.params<Params>();
  const Shape in = InputShape(node);
  if (HasStoredSize(p)) return WithStoredSize<Params>(node, in);
  return {in.n, in.c, SaturateCast<int32_t>(ToFloat(in.h) / p.divisor_h),
          SaturateCast<int32_t>(ToFloat(in.w) / p.divisor_w)};
}

KivoStatus ResizeBilinear(Node node) {
  return SetOutput4d(
      node, node.input_count() == 2 ? InputShape(node, 1) : Resized<ResizeBilinearLayerParams>(node));
}

KivoStatus ResizeNearest(Node node) {
  auto& p = node.params<ResizeNearestLayerParams>();
  // Divisors that came in the place of the ratios move out before those are written.
  if (!HasStoredSize(p) && p.divisor_h == 0.0f && p.divisor_w == 0.0f) {
    p.divisor_h = p.ratio_h;
    p.divisor_w = p.ratio_w;
  }
  const Shape in = InputShape(node), out = Resized<ResizeNearestLayerParams>(node);
  if (p.sampling <= NearestSampling::kAlignCorners) {
    const Extent corner = p.sampling == NearestSampling::kAlignCorners ? 1 : 0;
    p.ratio_h = ToFloat(in.h - corner) / ToFloat(out.h - corner);
    p.ratio_w = ToFloat(in.w - corner) / ToFloat(out.w - corner);
  }
  return SetOutput4d(node, out);
}

KivoStatus UpSample(Node node) {
  const Extent factor = node.params<UpSampleLayerParams>().factor;
  const Shape in = InputShape(node);
  return SetOutput4d(node, {in.n, in.c, in.h * factor, in.w * factor});
}

KivoStatus UpSample3d(Node node) {
  const auto& p = node.params<UpSample3dLayerParams>();
  const Shape in = InputShape(node);
  return SetOutput5d(node, {in.n, in.c, in.h * p.factor_h, in.w * p.factor_w, in.d * p.factor_d});
}

// The grid's W counts the coordinates of a sample. The output has its N and C even when that is wrong.
KivoStatus GridSample(Node node) {
  const bool constant_grid = node.input_count() == 1;
  if (constant_grid && node.constant_count() == 0) return KivoStatus::kOk;
  const Shape in = InputShape(node), grid = ShapeOf(constant_grid ? node.constant() : node.input(1));
  if (grid.w == 2) return SetOutput4d(node, {in.n, in.c, grid.c, grid.h});
  if (grid.w == 3) return SetOutput5d(node, {in.n, in.c, grid.d, grid.h, grid.c});
  node.output().dims.n = in.n.get();
  node.output().dims.c = in.c.get();
  return KivoStatus::kBadArgument;
}

template <int32_t kBorderSign>
KivoStatus FixPoint(Node node) {
  const auto& p = node.params<FixPointLayerParams>();
  Shape out = InputShape(node);
  if (p.mode == FixPointMode::kBorder) {
    out.h = out.h + kBorderSign * (p.border_top + p.border_bottom);
    out.w = out.w + kBorderSign * (p.border_left + p.border_right);
  }
  return SetOutput5d(node, out);
}

}  // namespace

KivoStatus InferImageShape(Node node, ImageInput input, int32_t channels, ImageSize size) {
  if (!Accepts(input, node)) return KivoStatus::kBadArgument;
  Shape out = Sized(node, size);
  if (channels != kInputChannels) out.c = channels;
  return SetOutput4d(node, out);
}

const ShapeRule kCrop = {Crop, {1, 3}};
const ShapeRule kResizeBilinear = {ResizeBilinear, {1, 2}};
const ShapeRule kResizeNearest = {ResizeNearest};
const ShapeRule kUpSample = {UpSample};
const ShapeRule kUpSample3d = {UpSample3d};
const ShapeRule kGridSample = {GridSample, {1, 2}};
const ShapeRule kFixPoint = {FixPoint<1>, AtLeast(1), AtLeast(1)};
const ShapeRule kUnfixPoint = {FixPoint<-1>, AtLeast(1), AtLeast(1)};

}  // namespace zeltora::nn::shape_rule
