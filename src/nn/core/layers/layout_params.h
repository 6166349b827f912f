// Parameters of the layers that join, cut, reorder, repeat or pad tensors.
#pragma once

#include "nn/core/layers/common_params.h"

namespace zeltora::nn {

// Concat and ShuffleChannelConcat.
struct ConcatLayerParams {
  Field<int32_t> axis;  // logical when a Concat joins five-dimensional inputs
  Fields<int32_t, kMaxRequantizedInputs> multipliers;
  Field<int32_t> shift;
  Field<FusedActivation> activation;
  Field<uint32_t> append_constant;  // 1: a Concat appends constant 0 after its inputs
};
static_assert(offsetof(ConcatLayerParams, shift) == ParamWord(19) &&
              sizeof(ConcatLayerParams) == ParamWord(22));

inline constexpr int kMaxSlices = 10;

struct SliceLayerParams {
  Field<int32_t> axis;
  Fields<int32_t, kMaxSlices> points;  // where each slice ends; equal slices when the first two are 0
  Fields<int32_t, kMaxSlices> sizes;   // from shape inference
  Field<int32_t> outer, inner;         // from shape inference: the elements before and after the axis
  Field<int32_t> slice_count;
};
static_assert(offsetof(SliceLayerParams, sizes) == ParamWord(19) &&
              offsetof(SliceLayerParams, outer) == ParamWord(29) &&
              sizeof(SliceLayerParams) == ParamWord(32));

struct StridedSliceLayerParams {
  Fields<int32_t, 5> axes;  // those to slice, logical for a five-dimensional input; negative: none
  // Indexed by axis. A negative position counts from the end, -1 being the extent itself.
  Fields<int32_t, 5> begin, end, stride;
};
static_assert(offsetof(StridedSliceLayerParams, begin) == ParamWord(13) &&
              sizeof(StridedSliceLayerParams) == ParamWord(28));

struct ReshapeLayerParams {
  static constexpr int32_t kKeep = 0;    // as a target: the input's extent
  static constexpr int32_t kInfer = -1;  // as a target: whatever the others leave

  Fields<int32_t, 4> target;  // N, C, H, W
  Field<LayoutCode> layout;   // gives the order of the elements; a four-dimensional one folds D into C
  Field<int32_t> target_d;
};
static_assert(offsetof(ReshapeLayerParams, layout) == ParamWord(12) &&
              sizeof(ReshapeLayerParams) == ParamWord(14));

struct PermuteLayerParams {
  Fields<int32_t, 4> order;                    // the input axis of the output's N, C, H, W
  Fields<int32_t, 4> in_strides, out_strides;  // from shape inference, of dense tensors
  Field<int32_t> element_count;                // from shape inference
  Field<int32_t> axis_count;                   // entries of order in use
  Field<uint32_t> enabled;                     // 1; no operator reads it
};
static_assert(offsetof(PermuteLayerParams, element_count) == ParamWord(20) &&
              sizeof(PermuteLayerParams) == ParamWord(23));

struct TransposeLayerParams {
  Reserved<8> reserved0;
  Fields<int32_t, 5> order;  // four axes and a 0, or five logical axes
  Reserved<4> reserved1;
  Fields<int32_t, 4> extents;  // of logical axes 1 to 4, when five axes permute a four-dimensional tensor
};
static_assert(offsetof(TransposeLayerParams, order) == ParamWord(10) &&
              offsetof(TransposeLayerParams, extents) == ParamWord(16) &&
              sizeof(TransposeLayerParams) == ParamWord(20));

struct ShuffleChannelLayerParams {
  Field<int32_t> groups;
  Reserved<8> reserved;
  Field<int32_t> gpu_option;  // handed to the kernel as it is
  Field<int32_t> gpu_groups;  // equal to groups
};
static_assert(offsetof(ShuffleChannelLayerParams, gpu_option) == ParamWord(11) &&
              sizeof(ShuffleChannelLayerParams) == ParamWord(13));

struct TileLayerParams {
  Fields<int32_t, 4> fixed;  // the output's N, C, H, W when all of repeats are 0
  Reserved<4> reserved;
  Fields<int32_t, 4> repeats;  // of N, C, H, W
  Field<int32_t> repeat_d;
  Field<int32_t> fixed_d;
};
static_assert(offsetof(TileLayerParams, repeats) == ParamWord(13) &&
              sizeof(TileLayerParams) == ParamWord(19));

struct AxisPads {
  Field<int32_t> before, after;
};

struct PaddingLayerParams {
  Field<ConvPadType> pad_type;
  PadValue pad_value;
  AxisPads n, c, h, w;
};
static_assert(offsetof(PaddingLayerParams, n) == ParamWord(10) &&
              sizeof(PaddingLayerParams) == ParamWord(18));

struct Padding3dLayerParams {
  Field<ConvPadType> pad_type;
  AxisPads n, h, w, c;
  PadValue pad_value;
  AxisPads d;
};
static_assert(offsetof(Padding3dLayerParams, pad_value) == ParamWord(17) &&
              sizeof(Padding3dLayerParams) == ParamWord(20));

// The order of the channels that make a block: by block position first (DCR) or by output channel (CRD).
enum class DepthToSpaceMode : uint32_t { kDcr = 0, kCrd = 1 };

// DepthToSpace and SpaceToDepth.
struct DepthToSpaceLayerParams {
  Reserved<4> reserved;
  Field<int32_t> block;
  Field<DepthToSpaceMode> declared_mode;  // the one shape inference checks; SpaceToDepth takes only kDcr
  Field<DepthToSpaceMode> mode;           // the one the operators follow
};
static_assert(offsetof(DepthToSpaceLayerParams, block) == ParamWord(9) &&
              sizeof(DepthToSpaceLayerParams) == ParamWord(12));

// BatchToSpace and SpaceToBatch.
struct BatchToSpaceLayerParams {
  Field<int32_t> block;
  Field<DepthToSpaceMode> mode;
};
static_assert(sizeof(BatchToSpaceLayerParams) == ParamWord(10));

struct ConstExpandLayerParams {
  Field<float> value;  // handed to the kernel as it is
  Field<int32_t> added_channels;
  Field<int32_t> axis;  // only the channels can grow
};
static_assert(sizeof(ConstExpandLayerParams) == ParamWord(11));

// Input 1 holds the indices.
struct GatherLayerParams {
  Field<int32_t> axis;
  Field<LayoutCode> layout;
};
static_assert(sizeof(GatherLayerParams) == ParamWord(10));

}  // namespace zeltora::nn
