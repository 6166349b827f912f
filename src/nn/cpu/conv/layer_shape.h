// The geometry of a Conv node. Shape inference accepts any group, kernel, stride and pad, so the operator
// checks them itself before it writes anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/log.h"
#include "nn/core/net_image.h"
#include "nn/cpu/common/border.h"
#include "nn/cpu/common/tensor_checks.h"

namespace zeltora::nn::conv {

// How the window moves along one axis.
struct Slide {
  int32_t kernel = 1;
  int32_t stride = 1;
  int32_t dilation = 1;

  bool operator==(const Slide&) const = default;

  // Whether the window has exactly `outputs` places in `extent` inputs. A stride of 0 gives it one.
  bool Yields(int64_t extent, int outputs) const;
};

struct LayerShape {
  Dims input;
  Dims output;
  int32_t groups = 1;
  Slide vertical;
  Slide horizontal;
  Borders pads;

  static LayerShape Of(Node node);

  bool depthwise() const { return groups == input.c && groups == output.c; }
  int64_t padded_height() const { return int64_t{pads.top} + input.h + pads.bottom; }
  int64_t padded_width() const { return int64_t{pads.left} + input.w + pads.right; }
  size_t taps() const { return ElementCount({.h = vertical.kernel, .w = horizontal.kernel}); }

  // Of one group.
  int group_inputs() const;
  int group_outputs() const;

  // The weights of one output channel, and of the layer.
  size_t filter_size() const { return ElementCount({.c = group_inputs()}) * taps(); }
  size_t weight_count() const { return ElementCount({.c = output.c}) * filter_size(); }

  // A large window that is the whole, unpadded input: every output plane is one dot product.
  bool IsFullImage() const;

  // Whether the output has the size that the padded input gives.
  bool Fits() const;
};

// These log what is wrong and return kBadArgument.
KivoStatus CheckGroups(const LayerShape& shape, LogSite site);
KivoStatus CheckSize(const LayerShape& shape, LogSite site);

// ConstantWith, where an only constant answers every index.
template <class T>
const T* ConstantOf(Node node, uint32_t index, size_t count) {
  return ConstantWith<T>(node, node.constant_count() == 1 ? 0 : index, count);
}

inline constexpr uint32_t kWeightsConstant = 0;
inline constexpr uint32_t kBiasConstant = 1;

KivoStatus MissingConstant(LogSite site);

}  // namespace zeltora::nn::conv
