// How the writer has packed the weights of a convolution: the layout word of the weights' record.
//
// A block holds four output channels as [input channel][tap][4 outputs]. A plain channel is
// [input channel][tap]. Transformed weights (winograd.h) are [position][4 outputs' block][input channel][4].
#pragma once

#include "nn/core/codes.h"

namespace zeltora::nn {

inline constexpr int kBlockChannels = 4;

struct WeightLayoutCode {
  // Conv3D: blocks, the last of each group filled up; the same with one group; transformed along three axes.
  static constexpr LayoutCode kConv3dBlocks{32};
  static constexpr LayoutCode kConv3dMatrix{45};
  static constexpr LayoutCode kConv3dWinograd{44};

  // Blocks whose input channels are filled up to an even count. One to three last channels are plain.
  static constexpr LayoutCode kCached1x1{35};
  // Blocks. Three last channels are a block too, one or two are plain.
  static constexpr LayoutCode kCached3x3s1{36};
  static constexpr LayoutCode kCached3x3s2{37};
  // Transformed along two axes, with zeros up to a multiple of four input and output channels.
  static constexpr LayoutCode kCachedWinograd{38};
};

}  // namespace zeltora::nn
