// What a new node's parameters hold. Each function starts from zeroes.
#pragma once

#include "nn/core/layers/layers.h"
#include "nn/core/layers/unnamed_params.h"

namespace zeltora::nn {

inline constexpr int32_t kDefaultRequantizeShift = 22;

// Most records stay zero.
template <class Params>
void SetDefaults(Params&) {}

inline void SetUnitWindow(ConvGeometry& p) {
  p.group = p.out_channels = 1;
  p.kernel_h = p.kernel_w = p.stride_h = p.stride_w = p.dilation_h = p.dilation_w = 1;
}

inline void SetDefaults(ConvLayerParams& p) {
  SetUnitWindow(p);
  p.block_split = 1;
}

inline void SetDefaults(DeconvLayerParams& p) { SetUnitWindow(p); }

inline void SetDefaults(Conv3dLayerParams& p) {
  p.group = p.out_channels = p.block_split = 1;
  p.kernel_h = p.kernel_w = p.stride_h = p.stride_w = p.dilation_h = p.dilation_w = 1;
}

inline void SetDefaults(PoolingLayerParams& p) { p.kernel_h = p.kernel_w = p.stride_h = p.stride_w = 1; }

inline void SetDefaults(EltwiseLayerParams& p) {
  p.method = EltwiseMethod::kSum;
  p.shift = kDefaultRequantizeShift;
}

inline void SetDefaults(AxpyLayerParams& p) { p.shift = kDefaultRequantizeShift; }
inline void SetDefaults(MathFunctionLayerParams& p) { p.function = MathFunction::kPow; }
inline void SetDefaults(GroupNormLayerParams& p) { p.groups = 1; }
inline void SetDefaults(NormalizeNnLayerParams& p) { p = {.power = 2.0f, .axis = kAxisC, .epsilon = 1e-12f}; }

inline void SetDefaults(ConcatLayerParams& p) {
  p.axis = kAxisC;
  p.shift = kDefaultRequantizeShift;
}

inline void SetDefaults(StridedSliceLayerParams& p) {
  p.axes.fill(-1);
  p.stride.fill(1);
}

inline void SetDefaults(ReshapeLayerParams& p) {
  p.target.fill(1);
  p.target_d = 1;
}

inline void SetDefaults(PermuteLayerParams& p) {
  p.order = {kAxisN, kAxisH, kAxisW, kAxisC};
  p.axis_count = 4;
  p.enabled = 1;
}

inline void SetDefaults(ShuffleChannelLayerParams& p) { p.groups = 1; }
inline void SetDefaults(DepthToSpaceLayerParams& p) { p.block = 1; }
inline void SetDefaults(BatchToSpaceLayerParams& p) { p.block = 1; }
inline void SetDefaults(ConstExpandLayerParams& p) { p.added_channels = 1; }

inline void SetDefaults(UpSampleLayerParams& p) { p = {.multiplier = 1.0f, .factor = 2}; }
inline void SetDefaults(UpSample3dLayerParams& p) { p.factor_d = p.factor_w = p.factor_h = 1; }
inline void SetDefaults(FixPointLayerParams& p) { p.factor = 1; }

inline void SetDefaults(SoftmaxLayerParams& p) {
  p.axis = kAxisC;
  p.inner = p.outer = 1;
}

inline void SetDefaults(InnerProductLayerParams& p) {
  p.row_outputs = p.out_n = p.out_c = p.out_h = p.out_w = 1;
}

inline void SetDefaults(PriorBoxLayerParams& p) {
  p.center_offset = 0.5f;
  p.flip = 1;
}

inline void SetDefaults(DetectionOutputLayerParams& p) {
  p.shared_locations = p.box_coding = 1;
  p.nms_threshold = 0.3f;
  p.nms_top_k = 1;
  p.nms_decay = 1.0f;
  p.keep_top_k = -1;
}

inline void SetDefaults(Unnamed30LayerParams& p) { p.out_dims.fill(1); }

inline void SetDefaults(Unnamed32LayerParams& p) {
  p.mode = 2;
  p.out_dims.fill(1);
}

inline void SetDefaults(Unnamed41LayerParams& p) { p.mode = 1; }
inline void SetDefaults(Unnamed46LayerParams& p) { p.mode = 2; }
inline void SetDefaults(Unnamed72LayerParams& p) { p.factor = 1.0f; }

}  // namespace zeltora::nn
