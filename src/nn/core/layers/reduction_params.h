// Parameters of the layers that combine values along an axis: reductions, matrix products and detection.
#pragma once

#include "nn/core/layers/common_params.h"

namespace zeltora::nn {

struct SoftmaxLayerParams {
  Field<int32_t> axis;
  Field<int32_t> inner, outer;  // from shape inference: the elements after and before the axis
  Reserved<4> reserved;
  Fields<uint16_t, 256> exp_table;  // uint8: entry d is proportional to exp(-d * the input's scale)
};
static_assert(offsetof(SoftmaxLayerParams, exp_table) == ParamWord(12) &&
              sizeof(SoftmaxLayerParams) == ParamWord(140));

enum class ReductionMethod : uint32_t { kMean = 0, kSum = 1, kMax = 5, kMin = 6 };

// A flag of 1 reduces its axis. For a five-dimensional input the last three stand for D, H and W.
struct ReductionLayerParams {
  Field<ReductionMethod> method;
  Field<uint32_t> reduce_n, reduce_c, reduce_h, reduce_w, reduce_d;
};
static_assert(sizeof(ReductionLayerParams) == ParamWord(14));

enum class ArgAxes : uint32_t {
  kChannels = 1,
  kWidth = 3,
  kVolume = 7,  // gives the d, h and w of each channel's extreme
};

// ArgMax and ArgMin.
struct ArgLayerParams {
  Field<ArgAxes> axes;
};
static_assert(sizeof(ArgLayerParams) == ParamWord(9));

// Output 0 receives the values, output 1 their indices.
struct TopKLayerParams {
  Field<int32_t> axis;
  Field<int32_t> k;
};
static_assert(sizeof(TopKLayerParams) == ParamWord(10));

// An input whose W is row_inputs is multiplied row by row; any other as a whole, into out_c, out_h, out_w.
struct InnerProductLayerParams {
  Field<int32_t> multiplier;
  Field<int32_t> shift;
  Field<int32_t> row_outputs;
  Field<uint32_t> has_bias;
  Field<int32_t> out_n, out_c, out_h, out_w;
  Field<FusedActivation> activation;
  Field<int32_t> row_inputs;
};
static_assert(offsetof(InnerProductLayerParams, out_c) == ParamWord(13) &&
              sizeof(InnerProductLayerParams) == ParamWord(18));

enum class MatMulOrder : uint32_t { kInputByInput = 0, kConstantByInput = 1, kInputByConstant = 2 };

struct MatMulLayerParams {
  Field<FusedActivation> activation;
  Field<MatMulOrder> order;
  Field<int32_t> out_extent;  // the one that a constant operand gives the product
};
static_assert(sizeof(MatMulLayerParams) == ParamWord(11));

// The input's rows are the time steps.
struct LstmLayerParams {
  Reserved<4> reserved;
  Field<int32_t> hidden_size;
};
static_assert(sizeof(LstmLayerParams) == ParamWord(10));

struct CostVolumeLayerParams {
  Reserved<4> reserved;
  Field<int32_t> option;       // handed to the kernel as it is
  Field<int32_t> shift_count;  // the output's channels
};
static_assert(sizeof(CostVolumeLayerParams) == ParamWord(11));

// The inputs are the grid, the guide and the image.
struct BilateralSliceApplyLayerParams {
  Field<uint32_t> has_offset;  // each output channel has an offset after its factors
  Field<int32_t> out_n;
  Fields<int32_t, 3> grid_extents;   // handed to the kernel as they are
  Field<int32_t> coefficient_count;  // of a grid cell
};
static_assert(sizeof(BilateralSliceApplyLayerParams) == ParamWord(14));

template <size_t kCapacity>
struct CountedFloats {
  Fields<float, kCapacity> values;
  Field<int32_t> count;
};

// Input 0 is the feature map, input 1 the image.
struct PriorBoxLayerParams {
  Field<int32_t> image_h, image_w;  // 0: the image's own
  Field<float> step_h, step_w;      // 0: the image's extent over the feature map's
  CountedFloats<4> variances;       // a single one serves for all four
  CountedFloats<30> min_sizes, max_sizes, aspect_ratios;
  Field<float> center_offset;
  Field<int32_t> boxes_per_cell;
  Field<uint32_t> flip;  // handed to the GPU kernel as it is
  Field<uint32_t> clip;
};
static_assert(offsetof(PriorBoxLayerParams, min_sizes) == ParamWord(17) &&
              offsetof(PriorBoxLayerParams, center_offset) == ParamWord(110) &&
              sizeof(PriorBoxLayerParams) == ParamWord(114));

// The inputs are the locations, the confidences and the prior boxes. The operator behaves as the defaults of
// shared_locations, nms_decay and box_coding say, whatever they hold.
struct DetectionOutputLayerParams {
  static constexpr int32_t kRowWidth = 7;  // item, label, score and the box

  Field<int32_t> class_count;
  Field<uint32_t> shared_locations;
  Reserved<4> reserved0;
  Field<int32_t> background_label;
  Field<float> nms_threshold;
  Field<int32_t> nms_top_k;
  Field<float> nms_decay;
  Field<uint32_t> box_coding;
  Reserved<4> reserved1;
  Field<int32_t> keep_top_k;
  Field<float> confidence_threshold;
};
static_assert(offsetof(DetectionOutputLayerParams, background_label) == ParamWord(11) &&
              offsetof(DetectionOutputLayerParams, keep_top_k) == ParamWord(17) &&
              sizeof(DetectionOutputLayerParams) == ParamWord(19));

}  // namespace zeltora::nn
