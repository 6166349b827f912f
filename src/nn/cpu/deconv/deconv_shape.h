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

namespace zeltora::nn::deconv {

// How the kernel spreads a pixel along one axis.
struct Spread {
  int32_t kernel = 1;
  int32_t stride = 1;
  int32_t dilation = 1;

  bool operator==(const Spread&) const = default;

  int64_t FullExtent(int64_t inputs) const {
    return (inputs - 1) * stride + int64_t{kernel - 1} * dilation + 1;
  }
};

struct DeconvShape {
  Dims input;
  Dims output;
  int32_t groups = 1;
  Spread vertical;
  Spread horizontal;
  Borders pads;
  OutputAdjustments adjustments;

  static DeconvShape Of(Node node);

  // A padded layer is computed at the full size and cropped.
  bool padded() const { return pads.any_positive(); }
  int full_height() const { return static_cast<int>(vertical.FullExtent(input.h)); }
  int full_width() const { return static_cast<int>(horizontal.FullExtent(input.w)); }
  size_t taps() const { return ElementCount({.h = vertical.kernel, .w = horizontal.kernel}); }

  // Of one group.
  int group_inputs() const;
  int group_outputs() const;

  // The weights of one output channel, and of the layer.
  size_t filter_size() const { return ElementCount({.c = group_inputs()}) * taps(); }
  size_t weight_count() const { return ElementCount({.c = output.c}) * filter_size(); }
};

// The grouping check of every path: kBadArgument with the remainders of both channel counts.
KivoStatus CheckGroups(int input_channels, int output_channels, int groups, LogSite site);

// Whether groups, window, pads and output size make sense together.
bool GeometryFits(const DeconvShape& shape);

// The same, with a log line for what is wrong: kBadArgument.
KivoStatus CheckGeometry(const DeconvShape& shape, LogSite site);

inline constexpr uint32_t kWeightsConstant = 0;
inline constexpr uint32_t kBiasConstant = 1;

// ConstantWith, where an only constant answers every index.
template <class T>
const T* ConstantOf(Node node, uint32_t index, size_t count) {
  return ConstantWith<T>(node, node.constant_count() == 1 ? 0 : index, count);
}

}  // namespace zeltora::nn::deconv
