#include "nn/gpu/unset_dims_cases.h"

#include <utility>

#include "netwriter/layers/convolution.h"
#include "netwriter/layers/elementwise.h"
#include "netwriter/layers/layout.h"

namespace zeltora::test {
namespace {

using namespace nn;
using namespace nn::writer;

constexpr Dims kPlane = {.n = 1, .c = 3, .h = 7, .w = 10};

// A network and the data for its inputs.
class Written {
 public:
  explicit Written(NetWriter& net) : net_(net) {}

  Value In(const Dims& dims, const TensorFormat& format = {}) {
    inputs_.push_back(RandomFloats(random_, dims, -8, 8));
    return net_.Input(dims, format);
  }

  std::vector<Dense<float>> Out(std::initializer_list<Value> outputs) {
    for (const Value output : outputs) net_.Output(output);
    return std::move(inputs_);
  }

 private:
  NetWriter& net_;
  Random random_;
  std::vector<Dense<float>> inputs_;
};

template <class Configure>
UnsetDimsCase Unary(const char* kernel, LayerCode layer, Dims in, Configure configure,
                    std::vector<Constant> constants = {}) {
  return {kernel, [=](NetWriter& net) {
            Written written(net);
            return written.Out({AddLayer(layer, {{written.In(in)}, constants}, configure)});
          }};
}

UnsetDimsCase Unary(const char* kernel, LayerCode layer, std::vector<Constant> constants = {}) {
  return {kernel, [=](NetWriter& net) {
            Written written(net);
            return written.Out({AddLayer(layer, {{written.In(kPlane)}, constants})});
          }};
}

UnsetDimsCase Binary(const char* kernel, LayerCode layer, Dims first, Dims second) {
  return {kernel, [=](NetWriter& net) {
            Written written(net);
            return written.Out({AddLayer(layer, {{written.In(first), written.In(second)}})});
          }};
}

UnsetDimsCase Tile(const char* kernel, std::array<int32_t, 4> repeats) {
  return Unary(kernel, LayerCode::kTile, kPlane, [=](TileLayerParams& tile) {
    for (int k = 0; k < 4; ++k) tile.repeats[k] = repeats[k];
  });
}

UnsetDimsCase Arg(const char* kernel, LayerCode layer, ArgAxes axes) {
  return Unary(kernel, layer, kPlane, [=](ArgLayerParams& arg) { arg.axes = axes; });
}

UnsetDimsCase Reduction(const char* kernel, ReductionMethod method, bool channels) {
  return Unary(kernel, LayerCode::kReduction, kPlane, [=](ReductionLayerParams& reduction) {
    reduction.method = method;
    reduction.reduce_c = channels;
    reduction.reduce_h = reduction.reduce_w = !channels;
  });
}

UnsetDimsCase Softmax(const char* kernel, int32_t axis, Dims in = kPlane) {
  return Unary(kernel, LayerCode::kSoftmax, in, [=](SoftmaxLayerParams& softmax) { softmax.axis = axis; });
}

UnsetDimsCase Slice(const char* kernel, int32_t axis, std::vector<int32_t> extents) {
  return {kernel, [=](NetWriter& net) {
            Written written(net);
            const Value y = AddLayer(LayerCode::kSlice,
                                     {{written.In(kPlane)}, {}, std::vector<TensorFormat>(extents.size())},
                                     [&](SliceLayerParams& p) {
                                       p.axis = axis;
                                       p.slice_count = static_cast<int32_t>(extents.size());
                                       int32_t end = 0;
                                       for (size_t i = 0; i < extents.size(); ++i)
                                         p.points[i] = end += extents[i];
                                     });
            for (size_t i = 1; i < extents.size(); ++i) net.Output(y.output(i - 1));
            return written.Out({y.output(extents.size() - 1)});
          }};
}

std::vector<float> Ramp(int count, float from) {
  std::vector<float> values(count);
  for (float& value : values) value = from++;
  return values;
}

}  // namespace

std::vector<UnsetDimsCase> UnsetDimsCases() {
  Random random;
  const Constant gamma = PerChannel(std::vector<float>{0.5f, -2, 1.5f});
  const Constant beta = PerChannel(std::vector<float>{1, 0, -3});
  return {
      Unary("relu", LayerCode::kPrelu, {gamma}),
      Unary("clamp", LayerCode::kClamp, {PerChannel<float>({1, 2, 3}), PerChannel<float>({-4, 0, 2.5f})}),
      {"concat_common",
       [](NetWriter& net) {
         Written written(net);
         return written.Out({Concat({written.In(kPlane), written.In({1, 2, 7, 10})}, kAxisC)});
       }},
      Binary("eltwise_matrix_matrix", LayerCode::kEltwise, kPlane, kPlane),
      Binary("eltwise_matrix_vector", LayerCode::kEltwise, kPlane, {1, 3}),
      Binary("eltwise_matrix_scalar", LayerCode::kEltwise, kPlane, {}),
      {"conv3d_k3x3x3_s1x1x1_d1x1x1",
       [weights = RandomFloats(random, {.n = 4, .c = 2, .h = 3, .w = 3, .d = 3})](NetWriter& net) {
         Written written(net);
         const Value x = written.In({.n = 1, .c = 2, .h = 5, .w = 6, .d = 3}, kFloatVolume);
         return written.Out({Conv3d(x, weights.AsConstant())});
       }},
      Unary("reshape_chw", LayerCode::kReshape, kPlane,
            [](ReshapeLayerParams& reshape) {
              reshape.target = {0, 5, 6, 7};
            }),
      Unary("reshape_hwc", LayerCode::kReshape, kPlane,
            [](ReshapeLayerParams& reshape) {
              reshape.target = {0, 5, 6, 7};
              reshape.layout = LayoutCode::kNhwc;
            }),
      Unary("permute", LayerCode::kPermute, kPlane,
            [](PermuteLayerParams& permute) {
              permute.order = {0, 2, 3, 1};
              permute.axis_count = 4;
            }),
      Unary("permute", LayerCode::kTranspose, kPlane,
            [](TransposeLayerParams& transpose) {
              transpose.order = {0, 2, 1, 3, 0};
            }),
      Tile("tile_axis_hw", {1, 1, 2, 3}),
      Tile("tile_axis_c", {1, 3, 1, 1}),
      Tile("tile_common", {1, 2, 1, 2}),
      Unary("constexpand_axis_c", LayerCode::kConstExpand, {1, 2, 7, 10},
            [](ConstExpandLayerParams& expand) {
              expand.value = 5;
              expand.added_channels = 4;
              expand.axis = kAxisC;
            }),
      {"gather",
       [](NetWriter& net) {
         Written written(net);
         return written.Out({AddLayer(LayerCode::kGather, {{written.In(kPlane), written.In({1, 1, 4, 1})}},
                                      [](GatherLayerParams& gather) { gather.axis = kAxisH; })});
       }},
      Arg("argmax_axis_c", LayerCode::kArgMax, ArgAxes::kChannels),
      Arg("argmin_axis_c", LayerCode::kArgMin, ArgAxes::kChannels),
      Arg("argmax_axis_dhw", LayerCode::kArgMax, ArgAxes::kVolume),
      Arg("argmin_axis_dhw", LayerCode::kArgMin, ArgAxes::kVolume),
      {"topk",
       [](NetWriter& net) {
         Written written(net);
         const Value values =
             AddLayer(LayerCode::kTopK, {{written.In(kPlane)}, {}, {{}, {}}}, [](TopKLayerParams& topk) {
               topk.axis = kAxisC;
               topk.k = 2;
             });
         return written.Out({values, values.output(1)});
       }},
      Reduction("reduce_mean_axis_c", ReductionMethod::kMean, true),
      Reduction("reduce_max_axis_c", ReductionMethod::kMax, true),
      Reduction("reduce_min_axis_c", ReductionMethod::kMin, true),
      Reduction("global_pooling_ave", ReductionMethod::kSum, false),
      Reduction("global_pooling_max", ReductionMethod::kMax, false),
      Unary("instance_norm_step0", LayerCode::kInstanceNorm, kPlane,
            [](InstanceNormLayerParams& norm) {
              norm.epsilon = 1e-3f;
              norm.affine = InstanceNormAffine::kPerChannel;
            },
            {gamma, beta}),
      Unary("instance_norm_step0", LayerCode::kGroupNorm, kPlane,
            [](GroupNormLayerParams& norm) {
              norm.epsilon = 1e-3f;
              norm.groups = 3;
            },
            {gamma, beta}),
      Unary("layer_norm_w_step0", LayerCode::kLayerNorm, {1, 3, 7, 3},
            [](LayerNormLayerParams& norm) { norm.epsilon = 1e-3f; }, {gamma, beta}),
      {"instance_norm_step0",
       [gamma, beta](NetWriter& net) {
         Written written(net);
         return written.Out({AddLayer(
             LayerCode::kMadIn, {{written.In(kPlane), written.In(kPlane), written.In(kPlane)}, {gamma, beta}},
             [](MadInLayerParams& params) { params.epsilon = 1e-3f; })});
       }},
      Binary("grid_sample_4d", LayerCode::kGridSample, kPlane, {1, 5, 9, 2}),
      Binary("grid_sample_5d", LayerCode::kGridSample, {.n = 1, .c = 3, .h = 5, .w = 6, .d = 3},
             {.n = 1, .c = 1, .h = 9, .w = 3, .d = 5}),
      Binary("matmul_axis_w", LayerCode::kMatMul, {1, 1, 3, 5}, {1, 1, 5, 2}),
      Unary("inner_product_axis_chw", LayerCode::kInnerProduct, kPlane,
            [](InnerProductLayerParams& p) { p.out_c = 4; },
            {RandomFloats(random, {.n = 4, .w = 210}, -1, 1).AsConstant()}),
      Unary("lstm_step0", LayerCode::kLstm, {1, 1, 5, 3}, [](LstmLayerParams& p) { p.hidden_size = 6; },
            {RandomFloats(random, {.n = 24, .w = 3}, -1, 1).AsConstant(),
             RandomFloats(random, {.n = 24, .w = 6}, -1, 1).AsConstant(), PerChannel(Ramp(24, -12))}),
      Softmax("softmax_axis_c", 1),
      Softmax("softmax_axis_h", 2),
      Softmax("softmax_axis_w", 3),
      Softmax("softmax_axis_w_reduce", 3, {1, 3, 2, 100}),
      {"scale",
       [gamma, beta](NetWriter& net) {
         Written written(net);
         return written.Out({Scale(written.In(kPlane), gamma, beta)});
       }},
      Slice("slice_common", kAxisC, {1, 2}),
      Slice("slice_axis_w", kAxisW, {4, 3, 3}),
      {"shuffle_channel_concat",
       [](NetWriter& net) {
         Written written(net);
         const Dims part = {1, 2, 7, 10};
         return written.Out({AddLayer(LayerCode::kShuffleChannelConcat,
                                      {{written.In(part), written.In(part), written.In(part)}},
                                      [](ConcatLayerParams& p) { p.axis = kAxisC; })});
       }},
      Unary("strided_slice", LayerCode::kStridedSlice, kPlane,
            [](StridedSliceLayerParams& p) {
              p.axes[0] = kAxisC;
              p.begin[kAxisC] = 1;
              p.end[kAxisC] = 3;
              p.stride[kAxisC] = 1;
            }),
      Unary("strided_slice", LayerCode::kCrop, kPlane,
            [](CropLayerParams& p) {
              p = {1, 2, 4, 5};
            }),
      Unary("gman", LayerCode::kGman, kPlane, [](GmanLayerParams& p) { p.coefficient_count = 3; },
            {gamma, beta}),
  };
}

bool ClearOutputDepthAndItems(NetImage image) {
  bool were_one = true;
  for (const Ref<NodeRecord> output : image.items(image.header().nodes.outputs)) {
    TensorRecord& tensor = Node(image, output).input();
    were_one &= tensor.dims.d == 1 && tensor.dims.n == 1;
    tensor.dims.d = 0;
    tensor.dims.n = 0;
  }
  return were_one;
}

}  // namespace zeltora::test
