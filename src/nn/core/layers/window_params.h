// Parameters of the layers that slide a window: convolution and pooling.
#pragma once

#include "nn/core/layers/common_params.h"

namespace zeltora::nn {

// Shape inference resolves the mode into the node's pads, so operators read only those.
enum class PadMode : uint32_t {
  kExplicit = 0,
  kSame = 1,   // the output extent is the input's over the stride, rounded up
  kValid = 2,  // no padding
  kExplicitAlias = 3,
};

// The words that Conv and DeConv share. Constant 0 holds the weights, constant 1 the bias.
struct ConvGeometry {
  Reserved<4> reserved;
  Field<PadMode> pad_mode;
  PadValue pad_value;
  Field<ConvPadType> pad_type;
  Field<int32_t> group;
  Field<int32_t> out_channels;
  Field<int32_t> kernel_h, kernel_w;
  Field<int32_t> stride_h, stride_w;
  Field<int32_t> dilation_h, dilation_w;
  Field<int32_t> pad_top, pad_left, pad_bottom, pad_right;
  Field<uint32_t> has_bias;
  Field<int32_t> block_split;  // Conv: the generic uint8 path works in so many blocks; DeConv: 0, unread
};
static_assert(offsetof(ConvGeometry, pad_mode) == ParamWord(9) &&
              offsetof(ConvGeometry, group) == ParamWord(12) &&
              offsetof(ConvGeometry, pad_top) == ParamWord(20) && sizeof(ConvGeometry) == ParamWord(26));

// What becomes of a Conv's sums: uint8 ones are requantised, float ones activated.
struct ConvOutputStage {
  Reserved<12> reserved0;
  Field<int32_t> multiplier;
  Reserved<3> reserved1;
  Field<uint8_t> shift;
  Reserved<12> reserved2;
  Field<FusedActivation> activation;
  Field<uint32_t> per_channel;  // 1: constants hold a multiplier and a shift for each output channel
};
static_assert(sizeof(ConvGeometry) + offsetof(ConvOutputStage, multiplier) == ParamWord(29) &&
              sizeof(ConvGeometry) + offsetof(ConvOutputStage, shift) == ParamByte(123) &&
              sizeof(ConvGeometry) + offsetof(ConvOutputStage, activation) == ParamWord(34));

struct ConvLayerParams : ConvGeometry, ConvOutputStage {};
static_assert(sizeof(ConvLayerParams) == ParamWord(36));

struct DeconvOutputStage {
  Reserved<8> reserved0;
  Field<int32_t> multiplier;
  Reserved<3> reserved1;
  Field<uint32_t> shift;  // the low byte counts
  Reserved<12> reserved2;
  Field<FusedActivation> activation;
  Field<uint8_t> adjust_h, adjust_w;  // rows and columns added to the output
  Field<uint8_t> extra_h, extra_w;    // added as well; zero in GPU networks
};
static_assert(sizeof(ConvGeometry) + offsetof(DeconvOutputStage, multiplier) == ParamByte(112) &&
              sizeof(ConvGeometry) + offsetof(DeconvOutputStage, shift) == ParamByte(119) &&
              sizeof(ConvGeometry) + offsetof(DeconvOutputStage, activation) == ParamByte(135));

struct DeconvLayerParams : ConvGeometry, DeconvOutputStage {};
static_assert(sizeof(DeconvLayerParams) == ParamByte(143));

// The CPU Conv3D numbers the borders differently from every other operator.
enum class Conv3dBorderMode : uint32_t { kConstant = 0, kReplicate = 1, kReflect = 2, kSymmetric = 3 };

// The depth's kernel, stride and dilation are 0 in a new node.
struct Conv3dLayerParams {
  Reserved<4> reserved0;
  Field<PadMode> pad_mode;
  PadValue pad_value;
  Field<uint32_t> border;  // a Conv3dBorderMode on the CPU, a ConvPadType on the GPU
  Field<int32_t> group;
  Field<int32_t> out_channels;
  Field<int32_t> kernel_d, kernel_h, kernel_w;
  Field<int32_t> stride_d, stride_h, stride_w;
  Field<int32_t> dilation_d, dilation_h, dilation_w;
  Field<int32_t> pad_top, pad_left, pad_front;
  Field<int32_t> pad_bottom, pad_right, pad_back;
  Field<uint32_t> has_bias;
  Field<int32_t> block_split;
  Reserved<12> reserved1;
  Field<int32_t> multiplier;
  Reserved<3> reserved2;
  Field<uint8_t> shift;
  Reserved<12> reserved3;
  Field<FusedActivation> activation;
};
static_assert(offsetof(Conv3dLayerParams, kernel_d) == ParamWord(14) &&
              offsetof(Conv3dLayerParams, pad_top) == ParamWord(23) &&
              offsetof(Conv3dLayerParams, multiplier) == ParamWord(34) &&
              offsetof(Conv3dLayerParams, shift) == ParamByte(143) &&
              sizeof(Conv3dLayerParams) == ParamWord(40));

// How a pooling layer's output is sized. Values above 4 size it as kByPadMode does.
enum class PoolingConvention : uint32_t {
  kCeil = 0,       // rounds up, but a window starts inside the input or its leading pad
  kByPadMode = 1,  // rounds down after resolving pad_mode; averages never count the padding
  kByFlags = 2,    // as round_up and exclude_padding say; 3 and 4 mean the same
  kByFlagsLast = 4,
};

enum class PoolingMethod : uint32_t { kMax = 0, kAverage = 1 };

// A second output receives the position of each maximum, for Unpooling.
struct PoolingLayerParams {
  Field<PoolingConvention> convention;
  Field<PadMode> pad_mode;
  PadValue pad_value;
  Reserved<4> reserved;
  Field<int32_t> kernel_h, kernel_w;
  Field<int32_t> stride_h, stride_w;
  Field<int32_t> pad_top, pad_left, pad_bottom, pad_right;
  Field<uint32_t> global;  // shape inference makes the kernel the whole input
  Field<PoolingMethod> method;
  Field<uint32_t> round_up;
  Field<uint32_t> exclude_padding;
};
static_assert(offsetof(PoolingLayerParams, kernel_h) == ParamWord(12) &&
              offsetof(PoolingLayerParams, global) == ParamWord(20) &&
              sizeof(PoolingLayerParams) == ParamWord(24));

// Kernel and stride are 0 in a new node.
struct Pooling3dLayerParams {
  Field<PoolingConvention> convention;
  Field<PadMode> pad_mode;
  PadValue pad_value;
  Reserved<4> reserved;
  Field<int32_t> kernel_d, kernel_h, kernel_w;
  Field<int32_t> stride_d, stride_h, stride_w;
  Field<int32_t> pad_front, pad_top, pad_left;
  Field<int32_t> pad_bottom, pad_right, pad_back;
  Field<uint32_t> global;
  Field<PoolingMethod> method;
  Field<uint32_t> round_up;
};
static_assert(offsetof(Pooling3dLayerParams, kernel_d) == ParamWord(12) &&
              offsetof(Pooling3dLayerParams, pad_front) == ParamWord(18) &&
              sizeof(Pooling3dLayerParams) == ParamWord(27));

// Input 0 is the data, input 1 the positions that a Pooling recorded.
struct UnpoolingLayerParams {
  Field<int32_t> scale_h, scale_w;
  Field<int32_t> trim_h, trim_w;
  Field<int32_t> out_h, out_w;  // unless both are positive, shape inference sets them, once
};
static_assert(sizeof(UnpoolingLayerParams) == ParamWord(14));

}  // namespace zeltora::nn
