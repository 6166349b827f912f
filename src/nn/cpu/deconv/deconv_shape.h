// The geometry of a DeConv node. Every input pixel spreads through the kernel over a full result of
//
//   (H - 1) * stride + (kernel - 1) * dilation + 1
//
// rows (columns likewise), which the pads then crop and the adjustments enlarge again at the bottom and on
// the right. Shape inference accepts any group, window and pad, so the operator checks them before it writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/log.h"
#include "nn/core/net_image.h"
#include "nn/cpu/common/border.h"
#include "nn/cpu/common/tensor_checks.h"
#include "nn/cpu/conv/layer_shape.h"

namespace zeltora::nn::deconv {

using conv::ConstantOf;
using conv::kBiasConstant;
using conv::kWeightsConstant;
using conv::MissingConstant;
using conv::Slide;

// The rows or columns of the full result, from so many input rows or columns.
constexpr int64_t FullExtent(const Slide& slide, int64_t inputs) {
  return (inputs - 1) * slide.stride + int64_t{slide.kernel - 1} * slide.dilation + 1;
}

// A convolution's geometry, read the other way, and the rows and columns added to the output. Conv's notion
// of fitting an output does not apply: see GeometryFits.
struct DeconvShape : conv::LayerShape {
  OutputAdjustments adjustments;

  static DeconvShape Of(Node node);

  // A padded layer is computed at the full size and cropped.
  bool padded() const { return pads.any_positive(); }
  int full_height() const { return static_cast<int>(FullExtent(vertical, input.h)); }
  int full_width() const { return static_cast<int>(FullExtent(horizontal, input.w)); }
};

// The grouping check of every path: kBadArgument with the remainders of both channel counts.
KivoStatus CheckGroups(int input_channels, int output_channels, int groups, LogSite site);

// Whether groups, window, pads and output size make sense together.
bool GeometryFits(const DeconvShape& shape);

// The same, with a log line for what is wrong: kBadArgument.
KivoStatus CheckGeometry(const DeconvShape& shape, LogSite site);

}  // namespace zeltora::nn::deconv
