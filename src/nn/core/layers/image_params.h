// Parameters of the layers that crop, convert and resample images.
#pragma once

#include "nn/core/layers/common_params.h"

namespace zeltora::nn {

// Of the three planes on the RGB side of a conversion.
enum class ChannelOrder : uint32_t { kRgb = 0, kBgr = 1 };

enum class ResizeMode : uint32_t { kBilinear = 0, kNearest = 1 };

// Every plain conversion between RGB and a YUV format.
struct ColorConvertLayerParams {
  Field<ChannelOrder> channel_order;
};
static_assert(sizeof(ColorConvertLayerParams) == ParamWord(9));

// A window of the source, in pixels.
struct CropLayerParams {
  Field<int32_t> left, top;
  Field<int32_t> height, width;
};
static_assert(sizeof(CropLayerParams) == ParamWord(12));

struct CropResizeLayerParams {
  CropLayerParams crop;
  Field<ResizeMode> mode;
  Field<int32_t> out_w, out_h;
};
static_assert(sizeof(CropResizeLayerParams) == ParamWord(15));

// Crop_<format>ToRGB_Resize.
struct CropConvertResizeLayerParams {
  CropLayerParams crop;
  Field<ChannelOrder> channel_order;
  Field<ResizeMode> mode;
  Field<int32_t> out_w, out_h;
};
static_assert(sizeof(CropConvertResizeLayerParams) == ParamWord(16));

// Crop_Rotate_Resize, with or without a conversion. The window is placed by its centre.
struct CropRotateResizeLayerParams {
  Reserved<8> reserved0;
  Field<int32_t> crop_h, crop_w;  // at scale 1
  Field<int32_t> angle;           // in degrees
  Field<int32_t> source_center_x, source_center_y;
  Field<int32_t> out_center_x, out_center_y;
  Reserved<4> reserved1;
  Field<float> scale;
  Field<int32_t> out_h, out_w;
  Field<ChannelOrder> channel_order;
};
static_assert(offsetof(CropRotateResizeLayerParams, crop_h) == ParamWord(10) &&
              offsetof(CropRotateResizeLayerParams, scale) == ParamWord(18) &&
              sizeof(CropRotateResizeLayerParams) == ParamWord(22));

// A second input, if there is one, gives the output's dims.
struct ResizeBilinearLayerParams {
  Field<uint32_t> align_corners;
  Field<uint32_t> half_pixel;
  Field<int32_t> out_h, out_w;
  Field<uint8_t> weight_bits;         // fraction bits of the uint8 weights
  Field<float> divisor_h, divisor_w;  // input over output extent, when out_h and out_w are both 0
};
static_assert(offsetof(ResizeBilinearLayerParams, divisor_h) == ParamByte(49) &&
              sizeof(ResizeBilinearLayerParams) == ParamByte(57));

// Any other value rounds as kAlignCorners does; the CPU then keeps the scale of kFloor.
enum class NearestSampling : uint32_t { kFloor = 0, kAlignCorners = 1 };

struct ResizeNearestLayerParams {
  Field<NearestSampling> sampling;
  Field<uint32_t> half_pixel;  // handed to the GPU kernel as it is
  Field<int32_t> out_h, out_w;
  // Shape inference writes the sampling ratios here. Until then they may stand in for the divisors.
  Field<float> ratio_h, ratio_w;
  Field<float> divisor_h, divisor_w;  // input over output extent, when out_h and out_w are both 0
};
static_assert(offsetof(ResizeNearestLayerParams, ratio_h) == ParamWord(12) &&
              sizeof(ResizeNearestLayerParams) == ParamWord(16));

struct UpSampleLayerParams {
  Field<float> multiplier;  // of float values
  Field<int32_t> factor;
};
static_assert(sizeof(UpSampleLayerParams) == ParamWord(10));

struct UpSample3dLayerParams {
  Field<int32_t> factor_d, factor_w, factor_h;
};
static_assert(sizeof(UpSample3dLayerParams) == ParamWord(11));

enum class GridPadding : uint32_t { kZeros = 0, kBorder = 1, kReflect = 2 };

// The grid is input 1, or constant 0 when there is one input.
struct GridSampleLayerParams {
  Field<ResizeMode> interpolation;
  Field<GridPadding> padding;
  Field<uint32_t> align_corners;
};
static_assert(sizeof(GridSampleLayerParams) == ParamWord(11));

enum class FixPointMode : uint32_t {
  kConvert = 0,
  kConvertAlias1 = 1,
  kRelay = 2,    // between planar and interleaved
  kRepitch = 3,  // between padded and dense
  kBorder = 4,   // known to shape inference only
  kConvertAlias5 = 5,
};

// fixPoint, which adds the border, and unfixPoint, which removes it.
struct FixPointLayerParams {
  Field<uint32_t> factor;
  Field<FixPointMode> mode;
  Field<uint8_t> border_top, border_bottom, border_left, border_right;
};
static_assert(sizeof(FixPointLayerParams) == ParamWord(11));

}  // namespace zeltora::nn
