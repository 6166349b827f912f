// The float half of Conv. Its scratch holds the weights of a second input, when their planes are padded and
// must be packed; after them come a kernel's bordered copy, or the plain path's offset table and border.
#include <algorithm>

#include "nn/core/layers/window_params.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/conv/conv_operator.h"
#include "nn/cpu/conv/kernel_choice.h"
#include "nn/cpu/conv/plain_float.h"

namespace zeltora::nn {
namespace {

using namespace conv;

constexpr char kName[] = "mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide";

// Zero bytes mean that the part is not needed. The pitch counts floats, the sizes bytes.
struct ScratchLayout {
  size_t packed_bytes = 0;
  ptrdiff_t bordered_pitch = 0;
  size_t bordered_bytes = 0;
};

// Both the planner and the forward derive their sizes here, so a change reaches the reservation
// and its use together.
ScratchLayout LayOutScratch(Node node, const LayerShape& shape) {
  ScratchLayout layout;
  if (node.input_count() == 2 && !ViewOf<float>(node.input(1)).dense())
    layout.packed_bytes = ElementCount(node.input(1).dims) * sizeof(float);
  // A 5 x 5 input with a pad of 1 on each side becomes 7 x 7, or 49 floats. If plane_align() is 4,
  // the pitch is 52, and three channels take 3 * 52 * 4 = 624 bytes.
  if (shape.pads.any_positive() && shape.Fits()) {
    layout.bordered_pitch = AlignUp(shape.padded_height() * shape.padded_width(), node.input().plane_align());
    layout.bordered_bytes = shape.input.c * layout.bordered_pitch * sizeof(float);
  }
  return layout;
}

// Pads count only when one of them is positive: without, every path reads the input as it is.
LayerShape FloatShapeOf(Node node) {
  // Pads of -1 and 0 thus become all zero, but a -1 beside a 1 survives and is left for AddBorder.
  LayerShape shape = LayerShape::Of(node);
  if (!shape.pads.any_positive()) shape.pads = {};
  return shape;
}

KivoStatus mf_Kivo_Neon_MakeBorder_Run_FL(const MakeBorderArgs& args) {
  return LogIfFailed({}, "[ERROR] mf_Kivo_MakeBorder3D_Neon_FL", mf_Kivo_MakeBorder3D_Neon_FL(args));
}

KivoStatus CheckInputs(Node node, const LayerShape& shape) {
  if (shape.input.n != shape.output.n)
    return Fail(kName, "Error: The batch size of input and output is not equal.", KivoStatus::kBadArgument);
  // The packing reads channel 0 of each item alone, so weights spread over several channels could
  // not be taken.
  if (node.input_count() == 2 && node.input(1).dims.c != 1)
    return Fail(kName, "[ERROR] Unsupported Convolution.", KivoStatus::kUnsupported);
  if (node.input_count() != 1 && node.input_count() != 2)
    return Fail(kName, "[ERROR] The number of input is wrong.", KivoStatus::kBadArgument);
  return KivoStatus::kOk;
}

// One call of the forward.
class FloatConv {
 public:
  FloatConv(Node node, const LayerShape& shape)
      : node_(node),
        shape_(shape),
        layout_(LayOutScratch(node, shape)),
        kernel_(ChooseFloatKernel(shape)),
        bias_flag_(static_cast<int32_t>(node.params<ConvLayerParams>().has_bias.get())),
        free_scratch_(node.env<ConvEnv>().scratch) {}

  // Must succeed before Convolve, which relies on the weights, bias and border buffer set here.
  // Weights come before the border: packing them moves free_scratch_, and a border taken earlier
  // would lie over them.
  KivoStatus Prepare() {
    // The plain path checks the size for itself.
    if (kernel_ || shape_.IsFullImage()) {
      if (const KivoStatus status = CheckSize(shape_, kName); Failed(status)) return status;
    }
    if (node_.input_count() == 2) {
      if (const KivoStatus status = TakeWeightsFromInput(); Failed(status)) return status;
    } else {
      weights_ = ConstantOf<float>(node_, kWeightsConstant, shape_.weight_count());
    }
    if (bias_flag_ == 1) bias_ = ConstantOf<float>(node_, kBiasConstant, shape_.output.c);
    // A missing bias is an error only if the flag is 1; otherwise bias_ stays null.
    if (!weights_ || (bias_flag_ == 1 && !bias_)) return MissingConstant(kName);
    if (kernel_ && shape_.pads.any_positive()) {
      // Writers before build 45 planned no scratch, so for their networks this is a heap block,
      // and the allocation can fail.
      bordered_ = TempBuffer::Take(node_, free_scratch_, layout_.bordered_bytes);
      if (!bordered_) return Fail(kName, "Error: Fast Malloc!", KivoStatus::kNoMemory);
    }
    return KivoStatus::kOk;
  }

  // Runs once for each batch item. `input` is a copy, so AddBorder can point it at the bordered
  // planes without touching the caller's view; the next item overwrites those planes.
  KivoStatus Convolve(PlaneStack<const float> input, PlaneStack<float> output) const {
    // Negative pads go to AddBorder even without a buffer, because that is where they are refused.
    if (shape_.pads.any_negative() || bordered_) {
      if (const KivoStatus status = AddBorder(input); Failed(status)) return status;
    }
    if (const KivoStatus status = CheckGroups(shape_, kName); Failed(status)) return status;
    // A depthwise kernel walks the channels itself and gets the whole item in one call. Without a
    // kernel, depthwise layers go through the loop below, one group at a time.
    if (kernel_ && shape_.depthwise()) {
      CallKernel({input, output, weights_, bias_});
      return KivoStatus::kOk;
    }
    const int inputs = shape_.group_inputs(), outputs = shape_.group_outputs();
    // With 8 inputs, 12 outputs and 4 groups, a group has 2 inputs and 3 outputs. Group 2 then
    // reads channels 4 and 5, writes 6 to 8, and starts at filter 6 and bias 6.
    for (int group = 0; group < shape_.groups; ++group) {
      const int first = group * outputs;
      const FloatJob job = {input.Channels(group * inputs, inputs), output.Channels(first, outputs),
                            weights_ + first * shape_.filter_size(), bias_ ? bias_ + first : nullptr};
      if (kernel_) {
        CallKernel(job);
      } else if (shape_.IsFullImage()) {
        mf_Kivo_Conv_Full_Neon_FL(job, shape_.depthwise());
      } else if (const KivoStatus status = CallPlainPath(job); Failed(status)) {
        return Fail(kName, "Error: mf_Kivo_Conv_C_FL in Conv.", status);
      }
    }
    return KivoStatus::kOk;
  }

 private:
  KivoStatus TakeWeightsFromInput() {
    const auto planes = ViewOf<const float>(node_.input(1));
    // The total is compared, not each dim, so the second input may arrange its values differently
    // as long as their number is right.
    if (!HoldsPlanes(node_.input(1), DataTypeCode::kFloat32) || planes.dims.d != 1 ||
        ElementCount(planes.dims) != shape_.weight_count())
      return Fail(kName, "[ERROR] The second input does not hold the weights.", KivoStatus::kBadArgument);
    weights_ = planes.data;
    // Planes without padding already have the order that the kernels read, so they are used in
    // place and no scratch is spent.
    if (layout_.packed_bytes == 0) return KivoStatus::kOk;
    float* const packed = ScratchOf<float>(node_);
    // Float rows follow each other, so a plane without its padding is one run. A 3 x 3 plane gives
    // 9 values, and item 1 lands at packed + 9.
    const int count = planes.dims.h * planes.dims.w;
    for (int n = 0; n < planes.dims.n; ++n)
      CopyRow(planes.channel(n, 0), packed + ptrdiff_t{n} * count, count);
    weights_ = packed;
    // Moves past the gap left by rounding up to 16 bytes as well as past the weights. If rounding
    // skipped 8 bytes, the difference is 2 floats; eight 3 x 3 filters add 288 bytes, so the
    // offset grows by 296.
    free_scratch_ +=
        static_cast<uint32_t>(packed - node_.net().workspace<float>(free_scratch_)) * sizeof(float) +
        static_cast<uint32_t>(layout_.packed_bytes);
    return KivoStatus::kOk;
  }

  // Makes `input` the bordered copy. It is here that every path refuses a negative pad beside a positive one.
  KivoStatus AddBorder(PlaneStack<const float>& input) const {
    float* const planes = bordered_.as<float>();
    if (Failed(mf_Kivo_Neon_MakeBorder_Run_FL(
            {input, BorderMode::kConstant, shape_.pads, 0, layout_.bordered_pitch, planes})))
      return Fail(kName, "[ERROR] mf_Kivo_Neon_MakeBorder_Run_FL", KivoStatus::kBadArgument);
    // The copy has no row padding, so its width is also its row pitch; only the planes are padded,
    // to the planned pitch.
    const auto width = static_cast<int>(shape_.padded_width());
    input = {planes, input.channels, static_cast<int>(shape_.padded_height()),
             width,  width,          layout_.bordered_pitch};
    return KivoStatus::kOk;
  }

  // Pitches narrow to 32 bits here. The bias flag is passed on as stored, and the bias pointer is
  // null unless that flag is 1.
  void CallKernel(const FloatJob& job) const {
    const auto& [in, out, weights, bias] = job;
    kernel_({.pfInImgData = in.data,
             .iInCh = in.channels,
             .iInH = in.height,
             .iInW = in.width,
             .iInWPitch = static_cast<int32_t>(in.row_pitch),
             .iInPitch = static_cast<int32_t>(in.plane_pitch),
             .pfOutImgData = out.data,
             .iOutCh = out.channels,
             .iOutH = out.height,
             .iOutW = out.width,
             .iOutWPitch = static_cast<int32_t>(out.row_pitch),
             .iOutPitch = static_cast<int32_t>(out.plane_pitch),
             .pfWeight = weights,
             .pfBias = bias,
             .iBiasFlag = bias_flag_});
  }

  KivoStatus CallPlainPath(const FloatJob& job) const {
    PlainConvArgs args = {job, shape_.vertical, shape_.horizontal, shape_.pads};
    // The offset table has one int32 for each tap, and the border buffer follows at once: 36 bytes
    // further on for a 3 x 3 window. Networks of earlier builds leave both fields as PlainConvArgs
    // sets them.
    if (node_.net().writer_build() >= kBuildWithSizedScratch) {
      args.offset_table = node_.net().workspace<int32_t>(free_scratch_);
      args.border_buffer = args.offset_table + shape_.taps();
    }
    return mf_Kivo_Conv_C_FL(args);
  }

  Node node_;
  LayerShape shape_;
  ScratchLayout layout_;
  // Null when no kernel suits the shape; the full-image or the plain path then takes over.
  ConvKernel* kernel_;
  int32_t bias_flag_;
  uint32_t free_scratch_;  // the workspace offset of what packed weights leave
  const float* weights_ = nullptr;
  const float* bias_ = nullptr;
  // Empty unless a kernel runs on a padded layer. It lives as long as the FloatConv, so one buffer
  // serves the whole batch.
  TempBuffer bordered_;
};

}  // namespace

// The plain path makes no bordered copy for a kernel, but the format gives every padded layer room for one.
size_t FloatConvScratchBytes(Node node) {
  const LayerShape shape = FloatShapeOf(node);
  const ScratchLayout layout = LayOutScratch(node, shape);
  // The packed size is rounded up because the bordered copy after it starts at a multiple of 16
  // bytes.
  const size_t for_kernel = AlignUp(layout.packed_bytes, kBufferAlignment) + layout.bordered_bytes;
  if (ChooseFloatKernel(shape) || shape.IsFullImage()) return for_kernel;
  // The offset table needs no such rounding: it starts directly behind the packed weights.
  size_t for_plain_path = layout.packed_bytes + shape.taps() * sizeof(int32_t);
  // The plain path works on one group at a time, so its border covers the inputs of a single
  // group.
  if (layout.bordered_bytes > 0)
    for_plain_path += PlainBorderBytes(shape.group_inputs(), shape.padded_height(), shape.padded_width());
  return std::max(for_kernel, for_plain_path);
}

KivoStatus mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide(Node node) {
  const LayerShape shape = FloatShapeOf(node);
  // An empty batch returns kOk here, before any constant is looked up or buffer taken.
  if (const KivoStatus status = CheckInputs(node, shape); Failed(status) || shape.input.n <= 0) return status;
  FloatConv conv(node, shape);
  if (const KivoStatus status = conv.Prepare(); Failed(status)) return status;

  const auto input = ViewOf<const float>(node.input());
  const auto output = ViewOf<float>(node.output());
  const FusedActivation activation = node.params<ConvLayerParams>().activation;
  // Each item is activated right after its convolution. The first failure ends the call, with the
  // outputs of earlier items already written.
  for (int n = 0; n < shape.input.n; ++n) {
    if (const KivoStatus status = conv.Convolve(input.item(n), output.item(n)); Failed(status)) return status;
    if (const KivoStatus status = ApplyFusedActivation(node, activation, output.item(n)); Failed(status))
      return Fail({}, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in convolution.", status);
  }
  return KivoStatus::kOk;
}

}  // namespace zeltora::nn
