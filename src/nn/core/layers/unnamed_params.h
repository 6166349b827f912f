// The parameters of the layer types that have no operator, as far as a default or a shape rule touches them.
#pragma once

#include "nn/core/layers/common_params.h"

namespace zeltora::nn {

struct Unnamed30LayerParams {
  Fields<int32_t, 4> out_dims;  // N, C, H, W
};

struct Unnamed32LayerParams {
  Field<int32_t> mode;
  Reserved<16> reserved;
  Fields<int32_t, 4> out_dims;
};
static_assert(offsetof(Unnamed32LayerParams, out_dims) == ParamWord(13));

struct Unnamed41LayerParams {
  Reserved<32> reserved;
  Field<int32_t> mode;
};
static_assert(offsetof(Unnamed41LayerParams, mode) == ParamWord(16));

struct Unnamed46LayerParams {
  Field<int32_t> mode;
};

struct Unnamed72LayerParams {
  Field<float> factor;
};

struct Unnamed84LayerParams {
  Reserved<28> reserved;
  Field<int32_t> out_h, out_w;
};
static_assert(offsetof(Unnamed84LayerParams, out_h) == ParamWord(15));

struct Unnamed103LayerParams {
  Field<int32_t> out_h, out_w;
};

}  // namespace zeltora::nn
