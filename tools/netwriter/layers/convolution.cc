#include "netwriter/layers/convolution.h"

#include <utility>

namespace zeltora::nn::writer {
namespace {

// The multipliers, the shifts and the weights' zero points.
void AddChannelArrays(const ConvOptions& options, float input_scale, std::vector<Constant>& constants) {
  std::vector<int32_t> multipliers, shifts, zero_points;
  for (const auto [scale, zero_point] : options.channel_weights) {
    const FixedPointFactor factor = ToFixedPoint(double{input_scale} * scale / options.output.scale);
    multipliers.push_back(factor.multiplier);
    shifts.push_back(factor.shift);
    zero_points.push_back(zero_point);
  }
  constants.insert(constants.end(), {PerChannel(multipliers), PerChannel(shifts), PerChannel(zero_points)});
}

// What the three layers do alike. `configure_rest` gets the parameters and the weights' dims.
template <class Params, class ConfigureRest>
Value AddConvolution(LayerCode code, Value input, Constant weights, LayoutCode weights_layout,
                     ConvOptions& options, ConfigureRest configure_rest) {
  const Dims kernel = weights.dims;
  const bool per_channel = !options.channel_weights.empty();
  Require(!per_channel || (code == LayerCode::kConv && input.quantized() &&
                           std::ssize(options.channel_weights) == kernel.n),
          "only a uint8 Conv is quantised by channel, with an entry for each");
  if (per_channel && options.bias.empty()) options.bias = PerChannel(std::vector<int32_t>(kernel.n));
  const bool has_bias = !options.bias.empty();
  const bool quantized = input.quantized();
  const Quantization from = input.quantization();
  const double rescale = double{from.scale} * weights.format.quantization.scale / options.output.scale;
  if (weights.format.layout == LayoutCode::kNchw) weights.format.layout = weights_layout;

  Wiring wiring = {{input}, {}, {{input.format().type, input.format().layout, options.output}}};
  if (options.weights_input) {
    wiring.inputs.push_back(*options.weights_input);
    weights = PerChannel(std::vector<float>(1));  // it keeps the other constants in their places
  }
  wiring.constants.push_back(std::move(weights));
  if (has_bias) wiring.constants.push_back(std::move(options.bias));
  if (per_channel) AddChannelArrays(options, from.scale, wiring.constants);
  if (!options.slopes.empty()) wiring.constants.push_back(std::move(options.slopes));

  return AddLayer(code, std::move(wiring), [&](Params& params) {
    params.pad_mode = options.pad_mode;
    params.pad_value.set_float(options.pad_value);
    params.group = options.group;
    params.out_channels = kernel.n;
    params.kernel_h = kernel.h;
    params.kernel_w = kernel.w;
    params.stride_h = options.stride.h;
    params.stride_w = options.stride.w;
    params.dilation_h = options.dilation.h;
    params.dilation_w = options.dilation.w;
    params.pad_top = options.pads.top;
    params.pad_left = options.pads.left;
    params.pad_bottom = options.pads.bottom;
    params.pad_right = options.pads.right;
    params.has_bias = has_bias;
    params.activation = options.activation;
    if (quantized) {
      const FixedPointFactor factor = ToFixedPoint(rescale);
      params.multiplier = factor.multiplier;
      params.shift = static_cast<uint8_t>(factor.shift);
      params.pad_value.set_byte(static_cast<uint8_t>(from.zero_point));
    }
    configure_rest(params, kernel);
  });
}

}  // namespace

Value Conv(Value input, Constant weights, ConvOptions options) {
  return AddConvolution<ConvLayerParams>(LayerCode::kConv, input, std::move(weights),
                                         LayoutCode::kConvWeights, options,
                                         [&](ConvLayerParams& params, const Dims&) {
                                           params.pad_type = options.pad_type;
                                           params.per_channel = !options.channel_weights.empty();
                                         });
}

Value Conv3d(Value input, Constant weights, ConvOptions options) {
  const auto set_depth = [&](Conv3dLayerParams& params, const Dims& kernel) {
    params.border = static_cast<uint32_t>(options.pad_type);
    params.kernel_d = kernel.d;
    params.stride_d = options.stride.d;
    params.dilation_d = options.dilation.d;
    params.pad_front = options.pads.front;
    params.pad_back = options.pads.back;
  };
  return AddConvolution<Conv3dLayerParams>(LayerCode::kConv3d, input, std::move(weights),
                                           LayoutCode::kConv3dWeights, options, set_depth);
}

Value Deconv(Value input, Constant weights, ConvOptions options, PerAxis added) {
  const auto set_added = [&](DeconvLayerParams& params, const Dims&) {
    params.adjust_h = static_cast<uint8_t>(added.h);
    params.adjust_w = static_cast<uint8_t>(added.w);
  };
  return AddConvolution<DeconvLayerParams>(LayerCode::kDeconv, input, std::move(weights),
                                           LayoutCode::kDeconvWeights, options, set_added);
}

}  // namespace zeltora::nn::writer
