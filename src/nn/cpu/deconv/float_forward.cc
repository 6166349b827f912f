// The float half of DeConv. The scratch at OpEnv word 1 first holds the rearranged weights of a second input
// on their way back, and then a kernel's full-size result and bordered copy; the plain path has word 3 for
// its tap table and full-size result.
#include <algorithm>
#include <cstring>

#include "nn/core/layers/window_params.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/deconv/deconv_operator.h"
#include "nn/cpu/deconv/deconv_shape.h"
#include "nn/cpu/deconv/kernels.h"
#include "nn/cpu/deconv/plain.h"

namespace zeltora::nn {
namespace {

using namespace deconv;

constexpr char kName[] = "mf_Kivo_DeConv_FLOAT_OpEnv_KnlSlide";
constexpr char kTag[] = "0e6b2d94c7a5413f8d1e0b9c3a6f7254";

// Planning and running both build this through LayOut, so the bytes reserved and the bytes used
// come from the same arithmetic.
struct Layout {
  DeconvShape shape;
  DeconvKernelChoice<DeConvKernel> kernel;
  size_t relay_bytes = 0;
  PlaneStack<float> full;  // without its data
  size_t full_bytes = 0;
  ptrdiff_t bordered_pitch = 0;
  size_t bordered_bytes = 0;
  size_t plain_table_bytes = 0;
  size_t plain_full_bytes = 0;

  // Each part starts at a multiple of 16 bytes.
  size_t kernel_bytes() const { return full_bytes + kBufferAlignment + bordered_bytes + kBufferAlignment; }
  size_t plain_bytes() const { return plain_table_bytes + plain_full_bytes + kBufferAlignment; }
};

// The relay size is set before the geometry is tested, and a geometry that does not fit leaves the
// other sizes at 0. Planning can therefore go through with such a node, which CheckGeometry
// rejects when it runs.
Layout LayOut(Node node) {
  const DeconvLayerParams& p = node.params<DeconvLayerParams>();
  Layout layout = {DeconvShape::Of(node), ChooseFloatDeconvKernel(p.kernel_h, p.kernel_w, p.stride_h,
                                                                  p.stride_w, p.dilation_h, p.dilation_w)};
  const DeconvShape& shape = layout.shape;
  if (node.input_count() == 2) layout.relay_bytes = shape.weight_count() * sizeof(float);
  if (!GeometryFits(shape)) return layout;
  const int height = shape.full_height(), width = shape.full_width();
  if (layout.kernel) {
    if (shape.padded()) {
      // Pitches count floats, not bytes. Rows of the full result are packed at `width`, and only
      // whole planes are rounded up.
      const ptrdiff_t pitch = AlignUp(ptrdiff_t{height} * width, node.output().plane_align());
      layout.full = {nullptr, shape.output.c, height, width, width, pitch};
      layout.full_bytes = ElementCount({.c = shape.output.c}) * pitch * sizeof(float);
    }
    if (const int border = layout.kernel.window.border(); border > 0) {
      const ptrdiff_t pitch = FloatBorderedPitch(shape.input.h, shape.input.w, border);
      layout.bordered_pitch = pitch;
      // One group's input channels are enough, since groups run one after another over the same
      // copy. The kernel steps by FloatBorderedPitch, so the larger of the two pitches is
      // reserved. A 3x3 kernel of stride 1 has a border of 2: a 5 x 5 input needs 9 x 9 = 81
      // floats a plane before rounding.
      const ptrdiff_t planned = AlignUp(ptrdiff_t{shape.input.h + 2 * border} * (shape.input.w + 2 * border),
                                        node.input().plane_align());
      layout.bordered_bytes =
          ElementCount({.c = shape.group_inputs()}) * std::max(pitch, planned) * sizeof(float);
    }
  } else {
    layout.plain_table_bytes = shape.taps() * sizeof(int32_t);
    // Without pads the plain path needs no full-size result, only the tap table.
    if (shape.padded())
      layout.plain_full_bytes = ElementCount({.c = shape.output.c}) *
                                std::max(PlainFullPitch(height, width),
                                         AlignUp(ptrdiff_t{height} * width, node.output().plane_align())) *
                                sizeof(float);
  }
  return layout;
}

// Input 1 holds the weights by group, input channel and then output channel, each a plane of its own. They
// go to scratch in the layer's order, and back over the start of input 1.
KivoStatus mf_Kivo_Neon_Transpose_for_Dynamic_Weight(Node node, const DeconvShape& shape) {
  const TensorRecord& record = node.input(1);
  const Dims dims = record.dims;
  const int64_t count = int64_t{dims.n} * dims.c * dims.h * dims.w;
  const auto expected = static_cast<int64_t>(shape.weight_count());
  // Only the total and the plane area must match, so n and c may split the planes in any way: 1 x
  // 12 and 4 x 3 planes of 3 x 3 both hold 108 weights.
  if (count != expected || int64_t{dims.h} * dims.w != static_cast<int64_t>(shape.taps()) ||
      !HoldsPlanes(record, DataTypeCode::kFloat32) || dims.d != 1) {
    Log(__func__, "[ERROR] The Parameters of deconvolution are wrong (weight size:%d vs %d).\n",
        static_cast<int>(count), static_cast<int>(expected));
    return Fail(kTag, "Error: mf_Kivo_Neon_Transpose_for_Dynamic_Weight.", KivoStatus::kBadArgument);
  }
  float* const weights = record.data_as<float>();
  float* const copy = node.net().workspace<float>(node.env<DeconvEnv>().scratch);
  // With 2 inputs and 3 outputs in a group, the plane of input 1 and output 0 is plane 3 of the
  // source and plane 1 of the copy, which is where a kernel looks for it: output * inputs + input.
  CopyBlocks<float>(weights, PitchesOf(record).plane, copy, shape.groups, shape.group_outputs(),
                    shape.group_inputs(), static_cast<int>(shape.taps()));
  // This must finish before Prepare takes the same scratch for the kernel. The result is packed,
  // without the padding that the record's plane pitch may include.
  std::memcpy(weights, copy, expected * sizeof(float));
  return KivoStatus::kOk;
}

// One call of the forward.
class FloatDeconv {
 public:
  explicit FloatDeconv(Node node)
      : node_(node),
        layout_(LayOut(node)),
        bias_flag_(static_cast<int32_t>(node.params<DeconvLayerParams>().has_bias.get())) {}
  FloatDeconv(const FloatDeconv&) = delete;
  FloatDeconv& operator=(const FloatDeconv&) = delete;

  // Must succeed once before the first Item. It sets the pointers that all items of the batch
  // share, so items overwrite each other's scratch and have to run in turn.
  KivoStatus Prepare() {
    const DeconvShape& shape = layout_.shape;
    // Input 1 is already in the layer's order and checked for size at this point.
    weights_ = node_.input_count() == 2 ? node_.input(1).data_as<const float>()
                                        : ConstantOf<float>(node_, kWeightsConstant, shape.weight_count());
    if (bias_flag_ != 0) bias_ = ConstantOf<float>(node_, kBiasConstant, shape.output.c);
    if (!weights_ || (bias_flag_ != 0 && !bias_)) return MissingConstant(kName);
    const DeconvEnv& env = node_.env<DeconvEnv>();
    // An unpadded layer whose kernel needs no border writes straight to the output and takes no
    // buffer.
    if (layout_.kernel && layout_.full_bytes + layout_.bordered_bytes > 0) {
      buffer_ = TempBuffer::Take(node_, env.scratch, layout_.kernel_bytes());
      if (!buffer_) return Fail(kName, "Error: Malloc in DeConv_Quant_OpEnv_Neon!", KivoStatus::kNoMemory);
      full_ = buffer_.as<float>();
      // The offset is rounded up to 4 floats, or 16 bytes: a full result of 25 floats puts the
      // bordered copy at float 28. The slack in kernel_bytes() allows for this.
      bordered_ = full_ + AlignUp(static_cast<ptrdiff_t>(layout_.full_bytes / sizeof(float)), 4);
    }
    // From this build on, the region holds the tap table with the full result behind it. For nets
    // of earlier builds taps_ stays null, and only a padded layer takes a buffer, for the full
    // result alone.
    if (!layout_.kernel && node_.net().writer_build() >= kBuildWithSizedScratch) {
      taps_ = node_.net().workspace<int32_t>(env.plain_scratch);
      full_ = ScratchAt<float>(node_, env.plain_scratch + static_cast<uint32_t>(layout_.plain_table_bytes));
    } else if (!layout_.kernel && layout_.shape.padded()) {
      buffer_ = TempBuffer::Take(node_, env.plain_scratch, layout_.plain_full_bytes);
      if (!buffer_) return Fail(kName, "[ERROR] Failed to Malloc.", KivoStatus::kNoMemory);
      full_ = buffer_.as<float>();
    }
    return KivoStatus::kOk;
  }

  KivoStatus Item(PlaneStack<const float> input, PlaneStack<float> output) const {
    const DeconvShape& shape = layout_.shape;
    if (!layout_.kernel) {
      // The plain path gets the pads and adjustments itself, so no crop follows it here.
      const PlainDeconvArgs args = {{input, output, shape.vertical, shape.horizontal, shape.groups,
                                     bias_flag_, weights_, shape.pads, shape.adjustments, taps_},
                                    bias_,
                                    full_};
      return LogIfFailed(kName, "Error: mf_Kivo_DeConv_C_FL.", mf_Kivo_DeConv_C_FL(args));
    }
    // The kernels start every output plane at its bias. The full result thus needs no clearing
    // between items, and rows that an adjustment adds to an unpadded output hold the bias.
    PlaneStack<float> target = output;
    if (shape.padded()) {
      target = layout_.full;
      target.data = full_;
    }
    const int inputs = shape.group_inputs(), outputs = shape.group_outputs();
    for (int group = 0; group < shape.groups; ++group) {
      const int first = group * outputs;
      // Each call sees its own group as a whole convolution. With 3 inputs and 2 outputs a group,
      // group 1 starts at input channel 3, output channel 2, filter 2 and bias 2.
      layout_.kernel.kernel({.pfInImgData = input.channel(group * inputs),
                             .iInCh = inputs,
                             .iInH = input.height,
                             .iInW = input.width,
                             .iInWPitch = static_cast<int32_t>(input.row_pitch),
                             .iInPitch = static_cast<int32_t>(input.plane_pitch),
                             .pfOutImgData = target.channel(first),
                             .iOutCh = outputs,
                             .iOutH = target.height,
                             .iOutW = target.width,
                             .iOutWPitch = static_cast<int32_t>(target.row_pitch),
                             .iOutPitch = static_cast<int32_t>(target.plane_pitch),
                             .pfWeight = weights_ + first * shape.filter_size(),
                             .pfBias = bias_ ? bias_ + first : nullptr,
                             .iBiasFlag = bias_flag_,
                             .pfInData_bordered = bordered_});
    }
    if (!shape.padded()) return KivoStatus::kOk;
    // The crop starts at the leading pads: of 9 full rows with pads of 1 and 1 and an adjustment
    // of 1, rows 1 to 8 are kept.
    const KivoStatus status = mf_Kivo_Neon_CutBorder_Run_FL({target, output, shape.pads, shape.adjustments});
    return LogIfFailed(kName, "[ERROR] mf_Kivo_Neon_CutBorder_Run_FL", status);
  }

 private:
  Node node_;
  Layout layout_;
  int32_t bias_flag_;
  const float* weights_ = nullptr;
  const float* bias_ = nullptr;
  // Has to outlive the use of full_ and bordered_, which point into it when it is taken. On the
  // plain path of newer builds it stays empty and full_ points into the workspace.
  TempBuffer buffer_;
  float* full_ = nullptr;
  float* bordered_ = nullptr;
  int32_t* taps_ = nullptr;
};

KivoStatus RunItems(Node node) {
  const auto input = ViewOf<const float>(node.input());
  const auto output = ViewOf<float>(node.output());
  FloatDeconv deconv(node);
  if (const KivoStatus status = deconv.Prepare(); Failed(status)) return status;
  const FusedActivation activation = node.params<DeconvLayerParams>().activation;
  for (int n = 0; n < input.dims.n; ++n) {
    if (const KivoStatus status = deconv.Item(input.item(n), output.item(n)); Failed(status)) return status;
    // Activation follows the crop, so it works on the final output only. A failure ends the loop
    // with the earlier items already written.
    if (const KivoStatus status = ApplyFusedActivation(node, activation, output.item(n)); Failed(status))
      return Fail(kName, "Error: mf_Kivo_Neon_Relu_For_NonReluOp_FL in deconvolution.", status);
  }
  return KivoStatus::kOk;
}

}  // namespace

DeconvScratchBytes FloatDeconvScratchBytes(Node node) {
  const Layout layout = LayOut(node);
  // The larger size is enough, not the sum, because the rearranged weights have left the region
  // before a kernel uses it: 4000 and 9000 bytes need 9000. The relay is counted even when the
  // plain path runs.
  return {.kernel = std::max(layout.relay_bytes, layout.kernel ? layout.kernel_bytes() : 0),
          .plain = layout.kernel ? 0 : layout.plain_bytes()};
}

KivoStatus mf_Kivo_DeConv_FLOAT_OpEnv_KnlSlide(Node node) {
  const uint32_t inputs = node.input_count();
  if (inputs != 1 && inputs != 2) {
    Log(kTag, "[ERROR] The number of inputs (%d) in deconvolution.\n", static_cast<int>(inputs));
    return KivoStatus::kBadArgument;
  }
  const DeconvShape shape = DeconvShape::Of(node);
  // All checks on the shape come before the weights are rearranged, so a rejected node leaves
  // input 1 as it was.
  KivoStatus status = CheckGeometry(shape, kName);
  if (!Failed(status) && shape.input.n != shape.output.n) status = KivoStatus::kBadArgument;
  if (Failed(status)) return Fail(kTag, "Error: mf_Kivo_DeConv_FLOAT_OpEnv_KnlSlide.", status);
  if (inputs == 2) {
    if (status = mf_Kivo_Neon_Transpose_for_Dynamic_Weight(node, shape); Failed(status)) return status;
  }
  // An empty batch succeeds, but only after a second input has been checked and rearranged.
  if (shape.input.n <= 0) return KivoStatus::kOk;
  return LogIfFailed(kTag, "Error: mf_Kivo_DeConv_FLOAT_OpEnv_KnlSlide.", RunItems(node));
}

}  // namespace zeltora::nn
