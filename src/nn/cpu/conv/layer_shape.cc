/*
 * Takes a layer's geometry from its node and tests it. LayerShape::Of copies the numbers without
 * judging them, so a shape may hold nonsense until CheckGroups and CheckSize have passed it. The
 * size test treats the two axes apart and needs both to agree with the output.
 */
#include "nn/cpu/conv/layer_shape.h"

#include "base/numeric.h"
#include "nn/core/layers/window_params.h"
#include "nn/cpu/common/operator.h"

namespace zeltora::nn::conv {
namespace {

constexpr int kSmallestFullImage = 8;

}  // namespace

bool Slide::Yields(int64_t extent, int outputs) const {
  // The limit on the extent also lets a caller cast a padded size to int once this has held. For 8
  // inputs, kernel 3, dilation 2 and stride 2 the window spans 5, travel is 3, and 3 / 2 + 1 gives
  // 2 places.
  if (kernel < 1 || stride < 0 || dilation < 0 || extent > INT32_MAX) return false;
  const int64_t travel = extent - (int64_t{kernel - 1} * dilation + 1);
  return travel >= 0 && DivOrZero(travel, stride) + 1 == outputs;
}

LayerShape LayerShape::Of(Node node) {
  const ConvLayerParams& p = node.params<ConvLayerParams>();
  return {node.input().dims,
          node.output().dims,
          p.group,
          {p.kernel_h, p.stride_h, p.dilation_h},
          {p.kernel_w, p.stride_w, p.dilation_w},
          {p.pad_top, p.pad_left, p.pad_bottom, p.pad_right}};
}

int LayerShape::group_inputs() const { return DivOrZero(input.c, groups); }
int LayerShape::group_outputs() const { return DivOrZero(output.c, groups); }

bool LayerShape::IsFullImage() const {
  return pads == Borders{} && vertical.kernel == input.h && horizontal.kernel == input.w &&
         input.h >= kSmallestFullImage && input.w >= kSmallestFullImage;
}

bool LayerShape::Fits() const {
  return vertical.Yields(padded_height(), output.h) && horizontal.Yields(padded_width(), output.w);
}

KivoStatus CheckGroups(const LayerShape& shape, LogSite site) {
  if (shape.groups >= 0 && Remainder(shape.input.c, shape.groups) == 0 &&
      Remainder(shape.output.c, shape.groups) == 0) {
    return KivoStatus::kOk;
  }
  return Fail(site, "[ERROR]: Group convolution error.", KivoStatus::kBadArgument);
}

KivoStatus CheckSize(const LayerShape& shape, LogSite site) {
  if (shape.Fits()) return KivoStatus::kOk;
  return Fail(site, "[ERROR] The output size does not match the convolution.", KivoStatus::kBadArgument);
}

KivoStatus MissingConstant(LogSite site) {
  return Fail(site, "[ERROR] A constant is missing or too short.", KivoStatus::kBadArgument);
}

}  // namespace zeltora::nn::conv
