// The uint8 half of Conv. Its scratch holds a kernel's bordered copy and accumulator planes, or the plain
// path's column matrix.
#include <algorithm>
#include <span>

#include "nn/core/layers/window_params.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/conv/conv_operator.h"
#include "nn/cpu/conv/kernel_choice.h"
#include "nn/cpu/conv/plain_quant.h"

namespace zeltora::nn {
namespace {

using namespace conv;

constexpr char kName[] = "mf_Kivo_Conv_Quant_OpEnv_KnlSlide";

// How a layer is computed, and what that takes of the scratch.
struct Plan {
  // On the column path its kernel size comes from the weights' dims, so later steps must use this
  // shape and not the node's parameters.
  LayerShape shape;
  QuantConvKernel* kernel = nullptr;
  bool full_image = false;

  PlaneStack<uint8_t> bordered;  // without its data
  size_t bordered_bytes = 0;
  size_t accumulator_bytes = 0;
  size_t matrix_bytes = 0;

  bool by_columns() const { return !kernel && !full_image; }
  // The copy's size is rounded up so that the sums placed behind it start on an aligned offset.
  size_t kernel_bytes() const { return AlignUp(bordered_bytes, kBufferAlignment) + accumulator_bytes; }
};

// Both the scratch size and the forward come from this one plan. A size worked out separately
// could fall short of what Prepare takes. The kernel is chosen from the node's parameters, before
// the column path may replace the window.
Plan MakePlan(Node node) {
  Plan plan = {LayerShape::Of(node)};
  LayerShape& shape = plan.shape;
  plan.kernel = ChooseQuantKernel(shape);
  // A kernel goes first. A full window of a layer that is not depthwise goes through the columns.
  plan.full_image = !plan.kernel && shape.depthwise() && shape.IsFullImage();
  if (plan.by_columns() && node.constant_count() > 0) {
    // This path goes by the weights' own record.
    shape.vertical.kernel = node.constant(kWeightsConstant).dims.h;
    shape.horizontal.kernel = node.constant(kWeightsConstant).dims.w;
    // This must follow the two assignments above, since the matrix has a line for each tap of the
    // window just set.
    plan.matrix_bytes = ColumnMatrixBytes(shape);
  }
  // The casts below rely on Fits having bounded the padded size. A layer that does not fit keeps
  // its sizes at 0, and CheckGeometry refuses it before any scratch is taken.
  if (!plan.kernel || !shape.Fits()) return plan;
  if (shape.pads.any_positive()) {
    const auto height = static_cast<int>(shape.padded_height()),
               width = static_cast<int>(shape.padded_width());
    // With a row alignment of 8, a padded width of 10 gets a pitch of 16, and 6 such rows make
    // planes of 96 bytes.
    const ptrdiff_t pitch = AlignUp(width, node.input().row_align());
    plan.bordered = {nullptr, shape.input.c, height, width, pitch, height * pitch};
    plan.bordered_bytes = shape.input.c * plan.bordered.plane_pitch;
  }
  // The groups run one after another and share these two planes. A depthwise kernel gets none.
  if (!shape.depthwise()) plan.accumulator_bytes = 2 * PitchesOf(node.output()).plane * sizeof(int32_t);
  return plan;
}

// The OpEnv names a constant's record, which may be any node's. A record that no node lists has not been
// checked by the loader and may lie anywhere, so it gives none.
const int32_t* ArrayAt(Node node, Ref<TensorRecord> record, size_t count) {
  const int32_t* array = nullptr;
  ForEachNode(node.net(), [&](Node owner) {
    // Records are matched by reference, not by content. Once an array is found this loop does
    // nothing for the nodes that follow, and a reference that matches no listed constant ends as
    // null, which FindConstants reports.
    for (uint32_t index = 0; index < owner.constant_count() && !array; ++index) {
      if (node.net().RefOf(owner.constant(index)) == record)
        array = ConstantWith<int32_t>(owner, index, count);
    }
    return KivoStatus::kOk;
  });
  return array;
}

// One call of the forward.
class QuantConv {
 public:
  explicit QuantConv(Node node)
      : node_(node),
        params_(node.params<ConvLayerParams>()),
        plan_(MakePlan(node)),
        border_{params_.pad_type, params_.pad_value.as_byte()} {}
  // The quantization may point into this object's own layer values, so a copy would still point
  // into the first object.
  QuantConv(const QuantConv&) = delete;
  QuantConv& operator=(const QuantConv&) = delete;

  // Must succeed before Convolve is called. The geometry is checked first because the number of
  // weights to ask for follows from it, and scratch is taken last, so a refused layer takes none.
  KivoStatus Prepare() {
    if (const KivoStatus status = CheckGeometry(); Failed(status)) return status;
    if (const KivoStatus status = FindConstants(); Failed(status)) return status;
    const ConvEnv& env = node_.env<ConvEnv>();
    if (plan_.by_columns()) {
      // The column path also hands over the size of the node's scratch, and QuantConvScratchBytes
      // counts this with SizedScratch::Charge to match.
      buffer_ = SizedScratch(node_, env.scratch, env.scratch_size).Take(plan_.matrix_bytes);
      if (!buffer_) return Fail(kName, "[ERROR] Fail to Malloc", KivoStatus::kNoMemory);
    } else if (plan_.kernel_bytes() > 0) {
      buffer_ = TempBuffer::Take(node_, env.scratch, plan_.kernel_bytes());
      if (!buffer_) return Fail(kName, "Fast Malloc Error!", KivoStatus::kNoMemory);
      // The bordered copy lies at the start of the buffer. A layer with accumulators but no
      // positive pad gets this pointer too, but Convolve then leaves it unused.
      plan_.bordered.data = buffer_.as<uint8_t>();
    }
    return KivoStatus::kOk;
  }

  // Each batch item overwrites the same buffer, so two calls on one object must not overlap.
  void Convolve(PlaneStack<const uint8_t> input, PlaneStack<uint8_t> output) const {
    const LayerShape& shape = plan_.shape;
    if (plan_.full_image) return ConvolveFullImage({input, output, weights_, quantization_});
    if (!plan_.kernel)
      return ConvolveColumns(shape, border_, {input, output, weights_, quantization_}, buffer_.as<uint8_t>());
    if (shape.pads.any_positive()) {
      // The kernel path fills its border with the input's zero point, the byte that stands for a
      // real 0. The pad type and pad value in border_ serve the column path.
      mf_Kivo_MakeBorder3D_neon_qua(
          {input, plan_.bordered, shape.pads.top, shape.pads.left, ZeroPointOf(node_.input())});
      input = plan_.bordered;
    }
    if (shape.depthwise()) return CallKernel(input, output, 0);
    const int inputs = shape.group_inputs(), outputs = shape.group_outputs();
    // With 8 inputs, 4 outputs and 2 groups, the second call gets inputs 4 to 7 and outputs 2 and
    // 3, and its first channel is 2.
    for (int group = 0; group < shape.groups; ++group)
      CallKernel(input.Channels(group * inputs, inputs), output.Channels(group * outputs, outputs),
                 group * outputs);
  }

 private:
  KivoStatus CheckGeometry() const {
    const LayerShape& shape = plan_.shape;
    if (const KivoStatus status = CheckGroups(shape, kName); Failed(status)) return status;
    if (const KivoStatus status = CheckSize(shape, kName); Failed(status)) return status;
    // Only the column path can crop, so a negative pad is refused for a kernel. A full image has
    // no pads and passes.
    if (plan_.by_columns() ? border_.Suits(shape) : !shape.pads.any_negative()) return KivoStatus::kOk;
    return Fail(kName, "[ERROR] Unsupported padding.", KivoStatus::kBadArgument);
  }

  KivoStatus FindConstants() {
    const size_t channels = plan_.shape.output.c;
    weights_ = ConstantOf<uint8_t>(node_, kWeightsConstant, plan_.shape.weight_count());
    if (!weights_) return MissingConstant(kName);
    // The plain paths take any flag for a bias.
    const bool biased = plan_.kernel ? params_.has_bias == 1 : params_.has_bias != 0;
    ChannelQuantization& q = quantization_;
    // The weights were found above, so their record exists and its zero point can be read.
    layer_values_ = {params_.multiplier, params_.shift, node_.constant(kWeightsConstant).zero_point};
    q = {.bias = biased ? ConstantOf<int32_t>(node_, kBiasConstant, channels) : nullptr,
         .multipliers = &layer_values_.multiplier,
         .shifts = &layer_values_.shift,
         .weight_zero_points = &layer_values_.weight_zero_point,
         .per_channel = params_.per_channel == 1,
         .output_zero_point = ZeroPointOf(node_.output())};
    // Each pointer set above leads to a single value. Channels with their own need arrays with an
    // entry for each output channel, so all three are replaced together.
    if (q.per_channel) {
      q.multipliers = ArrayAt(node_, node_.env<ConvEnv>().multipliers, channels);
      q.shifts = ArrayAt(node_, node_.env<ConvEnv>().shifts, channels);
      q.weight_zero_points = ConstantOf<int32_t>(node_, kConvWeightZeroPointsConstant, channels);
    }
    // A missing bias is an error only where the layer asks for one. This test must stay ahead of
    // the span below, which reads through the shifts.
    if ((biased && !q.bias) || !q.multipliers || !q.shifts || !q.weight_zero_points)
      return MissingConstant(kName);
    // One shift is checked for a layer-wide rule, or one for each output channel, before any pixel
    // is computed.
    if (std::ranges::all_of(std::span(q.shifts, q.per_channel ? channels : 1), IsValidRequantShift))
      return KivoStatus::kOk;
    return Fail(kName, "[ERROR] A requantisation shift is out of range.", KivoStatus::kBadArgument);
  }

  // `first` is the number in the layer of the first output channel.
  void CallKernel(PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out, int first) const {
    const ChannelQuantization& q = quantization_;
    // The sums are the last part of the buffer, and this is their offset counted in int32_t. If
    // the alignment were 16, a copy of 100 bytes would be rounded up to 112 and the sums would
    // start at entry 28.
    const size_t accumulator_at = (plan_.kernel_bytes() - plan_.accumulator_bytes) / sizeof(int32_t);
    // Weights and bias are moved on to the group's first output channel: with 36 weights in a
    // filter and a first channel of 2, the weights start 72 bytes in.
    plan_.kernel(
        {.pu8InImgData = in.data,
         .iInCh = in.channels,
         .iInH = in.height,
         .iInW = in.width,
         .iInWPitch = static_cast<int32_t>(in.row_pitch),
         .iInPitch = static_cast<int32_t>(in.plane_pitch),
         .pu8OutImgData = out.data,
         .iOutCh = out.channels,
         .iOutH = out.height,
         .iOutW = out.width,
         .iOutWPitch = static_cast<int32_t>(out.row_pitch),
         .iOutPitch = static_cast<int32_t>(out.plane_pitch),
         .iBiasFlag = static_cast<int32_t>(params_.has_bias.get()),
         .pu8Weight = weights_ + first * plan_.shape.filter_size(),
         .pi32Bias = q.bias ? q.bias + first : nullptr,
         .u8OutZeroPoint = q.output_zero_point,
         .pi32Multiplier = q.multipliers + q.entry(first),
         .pi32Shift = q.shifts + q.entry(first),
         .pi32WeightZeroPoint = q.weight_zero_points + q.entry(first),
         .pi32AccBuf = plan_.accumulator_bytes > 0 ? buffer_.as<int32_t>() + accumulator_at : nullptr,
         .iPerChannel = static_cast<int32_t>(params_.per_channel.get())});
  }

  // What `quantization_` points to unless the channels have their own.
  struct LayerValues {
    int32_t multiplier, shift, weight_zero_point;
  };

  Node node_;
  const ConvLayerParams& params_;
  // Members are initialised in this order, and border_ reads params_, so it has to stay below it.
  Plan plan_;
  QuantBorder border_;
  const uint8_t* weights_ = nullptr;
  LayerValues layer_values_ = {};
  ChannelQuantization quantization_;
  // Held for the whole batch and given back with the object.
  TempBuffer buffer_;
};

}  // namespace

size_t QuantConvScratchBytes(Node node) {
  const Plan plan = MakePlan(node);
  // A full image has neither a copy nor accumulators, so kernel_bytes gives 0 for it.
  return plan.by_columns() ? SizedScratch::Charge(plan.matrix_bytes) : plan.kernel_bytes();
}

KivoStatus mf_Kivo_Conv_Quant_OpEnv_KnlSlide(Node node) {
  const auto input = ViewOf<const uint8_t>(node.input());
  const auto output = ViewOf<uint8_t>(node.output());
  if (input.dims.n != output.dims.n) return KivoStatus::kBadArgument;
  // An empty batch succeeds before the layer is checked at all, so even bad parameters go
  // unreported here.
  if (input.dims.n <= 0) return KivoStatus::kOk;
  QuantConv conv(node);
  if (const KivoStatus status = conv.Prepare(); Failed(status)) return status;
  // One object serves all items, so the checks and the scratch are done once, and a failure in
  // Prepare leaves the output unwritten.
  for (int n = 0; n < input.dims.n; ++n) conv.Convolve(input.item(n), output.item(n));
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
