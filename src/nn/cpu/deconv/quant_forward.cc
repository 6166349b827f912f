// The uint8 half of DeConv. A kernel's buffers always come from the scratch at OpEnv word 1: the full-size
// result, room for a bordered copy, and the work planes. The plain path takes its tap table and its sums from
// the two sized regions, for every batch item.
#include <algorithm>

#include "nn/core/layers/window_params.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/deconv/deconv_operator.h"
#include "nn/cpu/deconv/deconv_shape.h"
#include "nn/cpu/deconv/kernels.h"
#include "nn/cpu/deconv/plain.h"

namespace zeltora::nn {
namespace {

using namespace deconv;

// Runs a uint8 deconvolution over a batch and reports the scratch bytes that such a run needs.
// LayOut picks a kernel from the window's size, stride and dilation, or none, and derives the byte
// sizes; the size query and the forward both call it, so they agree for the same node. RunItems
// builds one QuantDeconv, calls Prepare once and then Item per batch item. Item hands each group
// to the chosen kernel, which writes into the output or into uncropped planes that are cut
// afterwards; without a kernel it calls the plain routine. Prepare must succeed first, since Item
// relies on the weights and the buffer it sets.
constexpr char kName[] = "mf_Kivo_DeConv_Quant_OpEnv_KnlSlide";
constexpr char kTag[] = "7d2c5a1e9f8b46c3a0e5d7b1c4f63928";

// Byte plan of one call. With a kernel, its single buffer holds the full planes at offset 0, then
// the bordered copy, then the int32 sums. Without one, table_bytes and work_bytes are used instead
// and the other sizes stay 0.
struct Layout {
  DeconvShape shape;
  DeconvKernelChoice<QuantDeConvKernel> kernel;
  PlaneStack<uint8_t> full;  // without its data
  size_t full_bytes = 0;
  size_t bordered_bytes = 0;
  size_t accumulator_bytes = 0;
  size_t table_bytes = 0;
  size_t work_bytes = 0;

  // Each part starts on an alignment boundary. If kBufferAlignment were 64, a full_bytes of 100
  // would put the bordered copy at 128; an empty part takes no room, so the next one starts at the
  // same offset.
  size_t bordered_offset() const { return AlignUp(full_bytes, kBufferAlignment); }
  size_t accumulator_offset() const { return bordered_offset() + AlignUp(bordered_bytes, kBufferAlignment); }
  size_t kernel_bytes() const { return accumulator_offset() + accumulator_bytes + kBufferAlignment; }
};

Layout LayOut(Node node) {
  const DeconvLayerParams& p = node.params<DeconvLayerParams>();
  Layout layout = {DeconvShape::Of(node), ChooseQuantDeconvKernel(p.kernel_h, p.kernel_w, p.stride_h,
                                                                  p.stride_w, p.dilation_h, p.dilation_w)};
  const DeconvShape& shape = layout.shape;
  // Returns with the sizes still 0 when the geometry does not fit. Prepare therefore checks the
  // geometry before it takes a buffer of these sizes.
  if (!GeometryFits(shape)) return layout;
  const ptrdiff_t output_row_pitch = PitchesOf(node.output()).row;
  if (!layout.kernel) {
    layout.table_bytes = shape.taps() * sizeof(int32_t);
    layout.work_bytes = QuantPlainWorkBytes(shape, output_row_pitch);
    return layout;
  }
  // The sums must cover a whole plane of whatever the kernel writes to, because Scatter clears and
  // requantises iOutPitch values. That plane is the output's, or the larger uncropped one set
  // below when there is padding.
  ptrdiff_t out_pitch = PitchesOf(node.output()).plane;
  if (shape.padded()) {
    const int height = shape.full_height(), width = shape.full_width();
    const ptrdiff_t row = AlignUp(width, node.output().row_align());
    layout.full = {nullptr, shape.output.c, height, width, row, height * row};
    layout.full_bytes = ElementCount({.c = shape.output.c}) * layout.full.plane_pitch;
    out_pitch = layout.full.plane_pitch;
  }
  if (const int border = layout.kernel.window.border(); border > 0) {
    const int width = shape.input.w + 2 * border;
    // The row takes the wider of two alignments. An input width of 13 with a border of 2 gives 17;
    // a row_align of 4 makes that 20, the 8 makes it 24, so the row is 24.
    const ptrdiff_t row = std::max(AlignUp(width, node.input().row_align()), AlignUp(width, 8));
    layout.bordered_bytes = ElementCount({.c = shape.group_inputs(), .h = shape.input.h + 2 * border}) * row;
  }
  layout.accumulator_bytes = QuantAccumulatorBytes(out_pitch, layout.kernel.window.stride);
  return layout;
}

// One call of the forward.
class QuantDeconv {
 public:
  explicit QuantDeconv(Node node)
      : node_(node), params_(node.params<DeconvLayerParams>()), layout_(LayOut(node)) {}
  QuantDeconv(const QuantDeconv&) = delete;
  QuantDeconv& operator=(const QuantDeconv&) = delete;

  KivoStatus Prepare() {
    const DeconvShape& shape = layout_.shape;
    // This comes before the sizes in layout_ are used, as they mean nothing for a geometry that
    // LayOut gave up on.
    if (const KivoStatus status = CheckGeometry(shape, kName); Failed(status)) return status;
    if (!IsValidRequantShift(shift()))
      return Fail(kName, "[ERROR] A requantisation shift is out of range.", KivoStatus::kBadArgument);
    weights_ = ConstantOf<uint8_t>(node_, kWeightsConstant, shape.weight_count());
    // Just the value 1 loads a bias. With another nonzero value bias_ stays null, and Scatter then
    // adds 0, since it tests the pointer as well as the flag.
    if (params_.has_bias == 1) bias_ = ConstantOf<int32_t>(node_, kBiasConstant, shape.output.c);
    if (!weights_ || (params_.has_bias == 1 && !bias_)) return MissingConstant(kName);
    weight_zero_point_ = ZeroPointOf(node_.constant(kWeightsConstant));
    if (layout_.kernel) {
      // Taken once and reused by all items and groups. Until this point full_ has its sizes and
      // pitches but no data.
      buffer_ = TempBuffer::Take(node_, node_.env<DeconvEnv>().scratch, layout_.kernel_bytes(), 0);
      full_.data = buffer_.as<uint8_t>();
    }
    return KivoStatus::kOk;
  }

  KivoStatus Item(PlaneStack<const uint8_t> input, PlaneStack<uint8_t> output) const {
    if (!layout_.kernel) return Plain(input, output);
    const DeconvShape& shape = layout_.shape;
    // Without padding the kernel writes straight into the output; otherwise it fills full_, and
    // the cut below makes the output from that.
    const PlaneStack<uint8_t> target = shape.padded() ? full_ : output;
    const int inputs = shape.group_inputs(), outputs = shape.group_outputs();
    for (int group = 0; group < shape.groups; ++group) {
      // Output channels, filters and biases are all counted from `first`. With 2 inputs and 3
      // outputs per group, group 1 reads from input channel 2, writes from output channel 3, and
      // uses the weights from filter 3 and the bias from entry 3.
      const int first = group * outputs;
      // Groups can share one run of sums because Scatter zeroes it at the start of each output
      // channel.
      layout_.kernel.kernel(
          {.pu8InImgData = input.channel(group * inputs),
           .iInCh = inputs,
           .iInH = input.height,
           .iInW = input.width,
           .iInWPitch = static_cast<int32_t>(input.row_pitch),
           .iInPitch = static_cast<int32_t>(input.plane_pitch),
           .pu8OutImgData = target.channel(first),
           .iOutCh = outputs,
           .iOutH = target.height,
           .iOutW = target.width,
           .iOutWPitch = static_cast<int32_t>(target.row_pitch),
           .iOutPitch = static_cast<int32_t>(target.plane_pitch),
           .iBiasFlag = static_cast<int32_t>(params_.has_bias.get()),
           .pu8Weight = weights_ + first * shape.filter_size(),
           .pi32Bias = bias_ ? bias_ + first : nullptr,
           .u8WeightZeroPoint = weight_zero_point_,
           .u8InZeroPoint = ZeroPointOf(node_.input()),
           .u8OutZeroPoint = ZeroPointOf(node_.output()),
           .iMultiplier = params_.multiplier,
           .iShift = shift(),
           .pi32AccBuf = reinterpret_cast<int32_t*>(buffer_.as<uint8_t>() + layout_.accumulator_offset()),
           .pu8InData_bordered =
               layout_.bordered_bytes > 0 ? buffer_.as<uint8_t>() + layout_.bordered_offset() : nullptr});
    }
    // The cut has to wait for the last group, since it takes the channels of the whole target at
    // once.
    if (!shape.padded()) return KivoStatus::kOk;
    const KivoStatus status = mf_Kivo_Neon_CutBorder_Run_U8({target, output, shape.pads, shape.adjustments});
    return LogIfFailed(kName, "[ERROR] mf_Kivo_Neon_CutBorder_Run_U8.", status);
  }

 private:
  // Keeps the low byte of the stored shift, so 264 would read as 8. The range check in Prepare and
  // both compute paths go through here and see the same value.
  int32_t shift() const { return static_cast<uint8_t>(params_.shift.get()); }

  KivoStatus Plain(PlaneStack<const uint8_t> input, PlaneStack<uint8_t> output) const {
    const DeconvEnv& env = node_.env<DeconvEnv>();
    const uint32_t build = node_.net().writer_build();
    // Affects just the two failure messages: below kBuildWithSizedScratch they print 0 for the
    // size, and a null work pointer.
    const bool sized = build >= kBuildWithSizedScratch;
    TempBuffer taps =
        SizedScratch(node_, env.table_scratch, env.table_scratch_size).Take(layout_.table_bytes);
    if (!taps) {
      Log(kName, "[ERROR] Fail to Malloc: %d %d %d \n", sized ? static_cast<int>(env.table_scratch_size) : 0,
          static_cast<int>(env.table_scratch.get()), static_cast<int>(build));
      return KivoStatus::kNoMemory;
    }
    TempBuffer work = SizedScratch(node_, env.work_scratch, env.work_scratch_size).Take(layout_.work_bytes);
    if (!work) {
      Log(kName, "[ERROR] Fail to Malloc: %d %p %d \n", sized ? static_cast<int>(env.work_scratch_size) : 0,
          sized ? node_.net().workspace(env.work_scratch) : nullptr, static_cast<int>(build));
      return KivoStatus::kNoMemory;
    }
    const DeconvShape& shape = layout_.shape;
    // Filled by position, so the order must follow the struct. The args hold bare pointers into
    // taps and work, which must stay alive until the call returns.
    const QuantPlainDeconvArgs args = {{input, output, shape.vertical, shape.horizontal, shape.groups,
                                        static_cast<int32_t>(params_.has_bias.get()), weights_, shape.pads,
                                        shape.adjustments, taps.as<int32_t>()},
                                       bias_,
                                       ZeroPointOf(node_.input()),
                                       ZeroPointOf(node_.output()),
                                       weight_zero_point_,
                                       shift(),
                                       params_.multiplier,
                                       work.as<void>()};
    return LogIfFailed(kName, "[ERROR] mf_Kivo_DeConv_C_Qua.", mf_Kivo_DeConv_C_Qua(args));
  }

  Node node_;
  const DeconvLayerParams& params_;
  Layout layout_;
  const uint8_t* weights_ = nullptr;
  const int32_t* bias_ = nullptr;
  uint8_t weight_zero_point_ = 0;
  TempBuffer buffer_;
  // Initialised from layout_, so it must stay declared after it.
  PlaneStack<uint8_t> full_ = layout_.full;
};

KivoStatus RunItems(Node node) {
  const auto input = ViewOf<const uint8_t>(node.input());
  const auto output = ViewOf<uint8_t>(node.output());
  // The loop indexes both tensors by the same n, so unequal batch counts are refused.
  if (input.dims.n != output.dims.n) return KivoStatus::kBadArgument;
  QuantDeconv deconv(node);
  if (const KivoStatus status = deconv.Prepare(); Failed(status)) return status;
  for (int n = 0; n < input.dims.n; ++n) {
    if (const KivoStatus status = deconv.Item(input.item(n), output.item(n)); Failed(status)) return status;
  }
  return KivoStatus::kOk;
}

}  // namespace

DeconvScratchBytes QuantDeconvScratchBytes(Node node) {
  const Layout layout = LayOut(node);
  if (!layout.kernel) return {.table = layout.table_bytes, .work = layout.work_bytes};
  // The sum is tested because kernel_bytes() is at least kBufferAlignment even when the parts are
  // empty; a layout without sizes must report 0.
  return {.kernel = layout.full_bytes + layout.bordered_bytes + layout.accumulator_bytes > 0
                        ? layout.kernel_bytes()
                        : 0};
}

KivoStatus mf_Kivo_DeConv_Quant_OpEnv_KnlSlide(Node node) {
  return LogIfFailed(kTag, "Error: mf_Kivo_DeConv_Quant_OpEnv_KnlSlide.", RunItems(node));
}

}  // namespace zeltora::nn
