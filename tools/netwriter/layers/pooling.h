// Pooling layers. A uint8 output has its input's quantisation, and an average pads with the zero point.
#pragma once

#include "netwriter/layers/convolution.h"
#include "netwriter/net_writer.h"

namespace zeltora::nn::writer {

struct PoolingOptions {
  PoolingMethod method = PoolingMethod::kMax;
  PerAxis kernel = 2;
  PerAxis stride = 2;
  Pads pads;
  PoolingConvention convention = PoolingConvention::kByPadMode;
  PadMode pad_mode = PadMode::kExplicit;
  bool round_up = false;
  bool exclude_padding = false;  // not for volumes
  bool global = false;
  bool with_mask = false;  // output(1) is the mask for Unpooling
};

Value Pooling(Value input, const PoolingOptions& options = {});
Value Pooling3d(Value input, const PoolingOptions& options = {});

// The output has planes of `size`.
Value Unpooling(Value data, Value mask, PerAxis size);

}  // namespace zeltora::nn::writer
