/*
 * Rewrites a trained segmentation network and emits it, operator by operator, as layers of the
 * library's own model format. WriteSegmentationNet works on a copy of the source: it folds the
 * input normalisation into the first convolution, gives the last deconvolution a second output
 * plane, and moves pointwise convolutions ahead of resizes. Translator then walks the operators in
 * order, keeping a map from source tensor numbers to written values, so an operator's inputs must
 * be written before it. A mask prior, if the variant has one, is added to the finished scores.
 */
#include "importer/segmentation_net.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "netwriter/layers/convolution.h"

namespace zeltora::importer {
namespace {

using nn::LayerCode;
using nn::writer::AddLayer;
using nn::writer::Constant;
using nn::writer::Value;

constexpr int32_t kColors = 3;
constexpr float kLargestByte = 255;
constexpr float kMaskValue = 127;

// Makes the first convolution read B, G, R as (byte - mean) / scale, where it was trained on R, G, B as
// byte / 255. Its border must then hold what a byte of 0 becomes.
void FoldInputNormalization(SourceOp& conv, const SegmentationVariant& variant) {
  Expect(conv.kind == SourceOpKind::kConv && conv.weights.channels == kColors,
         "the network does not begin with a convolution");
  const std::span<float> weights = conv.weights.values;
  // Rows * columns * channels. The filter is the outermost index, so each one is a contiguous run
  // of this length with one bias.
  const size_t filter_size = weights.size() / conv.bias.size();
  for (size_t filter = 0; filter < conv.bias.size(); ++filter) {
    // With byte = scale * input + mean, weight * byte / 255 splits into (weight * scale / 255) *
    // input and weight * mean / 255; the second part is constant and goes to the bias. The sum
    // must take each weight before it is rescaled. For kModel28 the weights shrink by 255 and the
    // bias gains sum * 128 / 255; for kModel35 both stay as they were.
    double sum = 0;
    for (float& weight : weights.subspan(filter * filter_size, filter_size)) {
      sum += weight;
      weight *= variant.scale / kLargestByte;
    }
    conv.bias[filter] += static_cast<float>(sum * variant.mean / kLargestByte);
  }
  // Channels are the innermost index, so every third value starts a new R, G, B triple, and
  // swapping its ends gives B, G, R.
  for (size_t red = 0; red < weights.size(); red += kColors) std::swap(weights[red], weights[red + 2]);
}

// Puts a filter of zeros before the one that gives the logit.
void AddBackgroundScore(SourceOp& last) {
  Expect(last.kind == SourceOpKind::kDeconv && last.weights.filters == 1,
         "the network does not end in one logit");
  // Filters are the outermost index, so a filter's worth of zeros at the front leaves the trained
  // one intact as filter 1. With a zero bias as well, plane 0 is 0 at every pixel and plane 1 is
  // still the logit.
  last.weights.filters = 2;
  last.weights.values.insert(last.weights.values.begin(), last.weights.values.size(), 0.0f);
  last.bias.insert(last.bias.begin(), 0.0f);
}

// Null unless exactly one operator reads the output of `op`.
const SourceOp* SoleReader(const SourceModel& model, const SourceOp& op) {
  // Counts operators, not inputs: one that reads the tensor twice is still a sole reader. The
  // pointer returned leads into model.ops and is good only until that vector changes.
  const auto reads = [&](const SourceOp& other) { return std::ranges::count(other.inputs, op.output) > 0; };
  return std::ranges::count_if(model.ops, reads) == 1 ? &*std::ranges::find_if(model.ops, reads) : nullptr;
}

// A 1 x 1 convolution and a bilinear resize are both linear, so their order does not matter. With the
// convolution first, it has a quarter of the pixels and the resize has no more channels than before.
void ConvolveBeforeDoubling(SourceModel& model) {
  for (size_t i = 0; i + 1 < model.ops.size(); ++i) {
    SourceOp& first = model.ops[i];
    SourceOp& second = model.ops[i + 1];
    // If another operator also read the enlarged picture, it would find the small one under that
    // tensor number after the exchange.
    if (first.kind != SourceOpKind::kDoubleSize || SoleReader(model, first) != &second) continue;
    // The product is 1 only if the window is 1 x 1 and the stride is 1; a larger stride would pick
    // other pixels once the order changed.
    if (second.kind != SourceOpKind::kConv ||
        second.weights.rows * second.weights.columns * second.stride != 1)
      continue;
    // The operators change places but the tensor numbers stay in position: a resize 5 -> 6 and a
    // convolution 6 -> 7 become a convolution 5 -> 6 and a resize 6 -> 7, so later readers of 7
    // notice nothing. The bias survives because bilinear weights sum to 1. The resize is now at i
    // + 1, where the next round can move it past a further convolution.
    std::swap(first, second);
    std::swap(first.inputs, second.inputs);
    std::swap(first.output, second.output);
  }
}

// Moves the channels before the rows and columns.
Constant PlanarWeights(const SourceOp& op) {
  const SourceWeights& weights = op.weights;
  std::vector<float> planar;
  for (int filter = 0; filter < weights.filters; ++filter) {
    for (int channel = 0; channel < weights.channels; ++channel) {
      for (int tap = 0; tap < weights.rows * weights.columns; ++tap)
        planar.push_back(weights.at(filter, tap / weights.columns, tap % weights.columns, channel));
    }
  }
  nn::Dims dims = {.n = weights.filters, .c = weights.channels, .h = weights.rows, .w = weights.columns};
  // A depthwise source has one filter with C channels, while here it is C filters of one channel.
  // The values need no reordering for that, since with a single filter both orders are the same.
  if (op.kind == SourceOpKind::kDepthwiseConv) std::swap(dims.n, dims.c);
  return {planar, dims};
}

Value Eltwise(nn::EltwiseMethod method, Value first, Value second) {
  return AddLayer(LayerCode::kEltwise, {{first, second}},
                  [=](nn::EltwiseLayerParams& params) { params.method = method; });
}

Value GlobalAverage(Value input) {
  return AddLayer(LayerCode::kPooling, {{input}}, [](nn::PoolingLayerParams& params) {
    params.global = true;
    params.method = nn::PoolingMethod::kAverage;
  });
}

Value DoubleSize(Value input) {
  const nn::Dims dims = input.dims();
  return AddLayer(LayerCode::kResizeBilinear, {{input}}, [=](nn::ResizeBilinearLayerParams& params) {
    // These settings sample between pixel centres, which is the one kind of resize that the parser
    // accepts.
    params.align_corners = false;
    params.half_pixel = true;
    params.out_h = 2 * dims.h;
    params.out_w = 2 * dims.w;
  });
}

Value Convolution(const SourceOp& op, Value input, nn::writer::ConvOptions options) {
  options.stride = op.stride;
  options.bias = nn::writer::PerChannel(op.bias);
  // Leaves before the padding and group are set: a 2 x 2 window with stride 2 turns n pixels into
  // exactly 2n without either.
  if (op.kind == SourceOpKind::kDeconv) return Deconv(input, PlanarWeights(op), options);
  options.pad_mode = nn::PadMode::kSame;
  options.group = op.kind == SourceOpKind::kDepthwiseConv ? op.weights.channels : 1;
  return Conv(input, PlanarWeights(op), options);
}

// Writes the source's operators one by one.
class Translator {
 public:
  // The model is held by reference and has to outlive the translator. Registering the image first
  // lets the first operator look up its input like any other.
  Translator(const SourceModel& model, Value image, float image_border)
      : model_(model), image_border_(image_border) {
    values_.emplace(model.input, image);
  }

  Value Translate() {
    for (const SourceOp& op : model_.ops) {
      if (values_.contains(op.output)) continue;  // a ReLU that its convolution has applied
      // A fused ReLU is filed under its own output number ahead of its turn, which is how the
      // check above recognises it. The convolution's own output gets no entry, and needs none,
      // because the ReLU is its sole reader.
      const SourceOp* relu = FusibleRelu(op);
      values_.emplace(relu ? relu->output : op.output, Write(op, relu != nullptr));
    }
    return ValueOf(model_.ops.back().output);
  }

 private:
  Value ValueOf(int32_t tensor) const {
    Expect(values_.contains(tensor), "a tensor is read before it is written");
    return values_.at(tensor);
  }

  const SourceOp* FusibleRelu(const SourceOp& op) const {
    // Having weights marks the three kinds of convolution, which are the layers written with an
    // activation option.
    const SourceOp* reader = op.weights.values.empty() ? nullptr : SoleReader(model_, op);
    return reader && reader->kind == SourceOpKind::kRelu ? reader : nullptr;
  }

  Value Write(const SourceOp& op, bool with_relu) const {
    const Value input = ValueOf(op.inputs[0]);
    switch (op.kind) {
      case SourceOpKind::kRelu:
        return AddLayer(LayerCode::kRelu, {{input}});
      case SourceOpKind::kHardSwish:
        return AddLayer(LayerCode::kHardSwish, {{input}});
      case SourceOpKind::kSigmoid:
        return AddLayer(LayerCode::kSigmoid, {{input}});
      case SourceOpKind::kGlobalAverage:
        return GlobalAverage(input);
      case SourceOpKind::kAdd:
        return Eltwise(nn::EltwiseMethod::kSum, input, ValueOf(op.inputs[1]));
      case SourceOpKind::kMultiply:
        return Eltwise(nn::EltwiseMethod::kProduct, input, ValueOf(op.inputs[1]));
      case SourceOpKind::kDoubleSize:
        return DoubleSize(input);
      case SourceOpKind::kConv:
      case SourceOpKind::kDepthwiseConv:
      case SourceOpKind::kDeconv:
        break;
    }
    // The network was trained with zeros around the picture, and a zero there is a byte of 0. Only
    // an operator that reads the image itself needs the shifted border, -128 for kModel28 and 0
    // for kModel35; further in, a zero is a zero.
    return Convolution(op, input,
                       {.pad_value = op.inputs[0] == model_.input ? image_border_ : 0,
                        .activation = with_relu ? nn::FusedActivation::kRelu : nn::FusedActivation::kNone});
  }

  const SourceModel& model_;
  float image_border_;
  std::map<int32_t, Value> values_;
};

Value AddMaskPrior(Value scores, Value mask, float prior) {
  // Two filters over the one mask plane: the background gets 0 and the logit gets mask * prior /
  // 127. With a prior of 0.5, a mask value of 127 adds 0.5 and a value of 0 adds nothing.
  const Constant weights(std::vector<float>{0, prior / kMaskValue}, {.n = 2});
  return Eltwise(nn::EltwiseMethod::kSum, scores, Conv(mask, weights));
}

}  // namespace

void WriteSegmentationNet(const SourceModel& source, const SegmentationVariant& variant,
                          nn::writer::NetWriter& net) {
  // The steps below change weights and order, so they work on a copy and the same source can serve
  // several variants. It must have at least one operator, which ParseSourceModel ensures.
  SourceModel model = source;
  FoldInputNormalization(model.ops.front(), variant);
  AddBackgroundScore(model.ops.back());
  ConvolveBeforeDoubling(model);

  const Value image = net.Input({.c = kColors, .h = variant.side, .w = variant.side});
  std::optional<Value> mask;
  // The image is declared before the mask, so the mask is the second input. kModel28 gets both,
  // kModel35 the image alone.
  if (variant.mask_prior != 0) mask = net.Input({.c = 1, .h = variant.side, .w = variant.side});
  const Value scores = Translator(model, image, (0 - variant.mean) / variant.scale).Translate();
  net.Output(mask ? AddMaskPrior(scores, *mask, variant.mask_prior) : scores);
}

}  // namespace zeltora::importer
