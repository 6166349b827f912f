// How the dims of each layer type's outputs follow from its inputs and parameters.
//
// Inference runs again whenever a caller's buffer changes, so a rule that writes derived values into its
// node must give the same result the second time. A rule that fails has written nothing unless it says so.
#pragma once

#include <cstdint>
#include <limits>

#include "nn/core/net_image.h"

namespace zeltora::nn {

struct CountRange {
  uint32_t min, max;

  constexpr bool Contains(uint32_t count) const { return count >= min && count <= max; }
};

constexpr CountRange Exactly(uint32_t count) { return {count, count}; }
constexpr CountRange AtLeast(uint32_t count) { return {count, std::numeric_limits<uint32_t>::max()}; }

struct ShapeRule {
  KivoStatus (*apply)(Node);  // sees only nodes whose counts are in range
  CountRange inputs = Exactly(1);
  CountRange outputs = Exactly(1);
};

namespace shape_rule {

// simple_shapes.cc. kCopy4 leaves the output's D alone.
extern const ShapeRule kUntouched, kCopy4, kCopy4ToFirstOutput, kCopy5, kCopy5OfTwoInputs,
    kCopy5OfThreeInputs, kEltwise, kAxpy, kUnnamed30, kUnnamed32, kUnnamed84, kUnnamed103;

// window_shapes.cc
extern const ShapeRule kConv, kDeconv, kConv3d, kPooling, kPooling3d, kUnpooling;

// layout_shapes.cc
extern const ShapeRule kConcat, kShuffleChannelConcat, kSlice, kStridedSlice, kFlatten, kReshape, kPermute,
    kTranspose, kTile, kPadding, kPadding3d, kDepthToSpace, kSpaceToDepth, kBatchToSpace, kSpaceToBatch,
    kConstExpand, kGather;

// reduction_shapes.cc
extern const ShapeRule kSoftmax, kReduction, kArg, kTopK, kInnerProduct, kMatMul, kLstm, kCostVolume,
    kBilateralSliceApply, kPriorBox, kDetectionOutput;

// image_shapes.cc
extern const ShapeRule kCrop, kResizeBilinear, kResizeNearest, kUpSample, kUpSample3d, kGridSample, kFixPoint,
    kUnfixPoint;

// An image comes as one tensor or, where its format allows, as one for each plane.
enum class ImageInput { kOneTensor, kYuvPlanes, kYvuPlanes, kYAndChroma };

// Where an image layer's output takes its H and W from.
enum class ImageSize {
  kSame,
  kHalfWidth,    // the input has two bytes for each pixel
  kDoubleWidth,  // the output has
  kLumaRows,     // an input of one tensor and one channel has its chroma rows below the luma
  kResized,      // CropResizeLayerParams
  kConverted,    // CropConvertResizeLayerParams
  kRotated,      // CropRotateResizeLayerParams
};

inline constexpr int32_t kInputChannels = 0;

KivoStatus InferImageShape(Node node, ImageInput input, int32_t channels, ImageSize size);

// The colour conversions, with or without cropping, turning and resizing.
template <ImageInput kInput, int32_t kChannels, ImageSize kSize>
inline constexpr ShapeRule kImage = {
    [](Node node) { return InferImageShape(node, kInput, kChannels, kSize); }, AtLeast(1)};

}  // namespace shape_rule
}  // namespace zeltora::nn
