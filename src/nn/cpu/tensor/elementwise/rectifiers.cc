// ReLU, ReLU6, PReLU and Clamp.
#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/tensor/elementwise/items.h"
#include "nn/cpu/tensor/elementwise/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "71c5f3a89b0e4d27a6c3e85d14f9b720";
constexpr uint32_t kUpperBounds = 0, kLowerBounds = 1;

// Float ReLU, ReLU6 and PReLU share this path and differ only in the mode. The slopes are looked
// up in constant 0 for every mode, one for each output channel, and go to the kernel beside the
// mode.
KivoStatus RectifyFloats(Node node, ActivationMode mode) {
  const int32_t channels = node.output().dims.c;
  const float* const slopes = ConstantWith<float>(node, 0, channels);
  return ForEachItem<float>(node, [&](PlaneStack<const float> in, PlaneStack<float> out) {
    return mf_Kivo_Relu_Neon_FL({in, out, mode, slopes, channels});
  });
}

// The kernel walks the input's planes, rows and columns; the output must have room for them.
KivoStatus mf_Kivo_Neon_ReLU_Run_U8(const QuantReluArgs& args) {
  const PlaneStack<const uint8_t>& in = args.input;
  const PlaneStack<uint8_t>& out = args.output;
  // Only the output may be larger: 8 channels of 10 x 10 fit in 16 channels of 10 x 12, but not in
  // 16 of 10 x 9.
  const bool fit =
      in.data && out.data && out.channels >= in.channels && out.height >= in.height && out.width >= in.width;
  return fit ? mf_Kivo_Relu_Neon_Quant(args) : kBadArgument;
}

// The mode is all that tells the two apart.
constexpr auto mf_Kivo_NEON_PReLU_Run_U8 = mf_Kivo_Neon_ReLU_Run_U8;

// Fills in the tensors of `args`.
KivoStatus RectifyBytes(Node node, QuantReluArgs args, KivoStatus (*run)(const QuantReluArgs&)) {
  // Scales and zero points belong to whole tensors, so they are set once, before the walk; `args`
  // is a copy, and the caller's struct keeps its values.
  args.input_scale = node.input().scale;
  args.input_zero_point = ZeroPointOf(node.input());
  args.output_scale = node.output().scale;
  args.output_zero_point = ZeroPointOf(node.output());
  // Each call overwrites the views in the one shared `args`, so the items must be handled one
  // after another.
  return ForEachItem<uint8_t>(node, [&](PlaneStack<const uint8_t> in, PlaneStack<uint8_t> out) {
    args.input = in;
    args.output = out;
    return run(args);
  });
}

// A failure is logged here and again by the forward function as the status goes up, so one bad
// node leaves several lines in the log.
KivoStatus mf_Kivo_ReLUCommon_Neon_Qua(Node node) {
  return LogIfFailed({}, "[ERROR] mf_Kivo_Neon_ReLU_Run_U8.",
                     RectifyBytes(node, {.mode = ActivationMode::kRelu}, mf_Kivo_Neon_ReLU_Run_U8));
}

KivoStatus mf_Kivo_PReLU_Quant_OpEnv_Neon_Quant(Node node) {
  const auto& params = node.params<PreluLayerParams>();
  // The slopes are 32-bit integers here, one for each input channel; the shift and multiplier come
  // from the layer and hold for all channels.
  const QuantReluArgs args = {.mode = ActivationMode::kPrelu,
                              .slopes = ConstantWith<int32_t>(node, 0, node.input().dims.c),
                              .shift = params.shift,
                              .multiplier = params.multiplier};
  return LogIfFailed({}, "[ERROR] mf_Kivo_NEON_PReLU_Run_U8 in prelu qua.",
                     RectifyBytes(node, args, mf_Kivo_NEON_PReLU_Run_U8));
}

KivoStatus mf_Kivo_Clamp_Neon_FL_InterFace(PlaneStack<const float> in, PlaneStack<float> out,
                                           const float* upper, const float* lower) {
  // The bounds are tested with the image pointers because ConstantWith can return null, and its
  // results come here untested.
  if (!in.data || !out.data || !upper || !lower) {
    Log({}, "pfInImgData: %p, pfOutImgData: %p, pfMax: %p, pfMin: %p\n", static_cast<const void*>(in.data),
        static_cast<const void*>(out.data), static_cast<const void*>(upper), static_cast<const void*>(lower));
    return kBadArgument;
  }
  if (!CheckSize({}, in, out, PlanePitches::kFree, PitchShown::kInputTwice)) return kBadArgument;
  for (int c = 0; c < in.channels; ++c) {
    // The upper bound is applied first, so the lower one wins if they cross: with upper 1 and
    // lower 2 every number becomes 2.
    const float32x4_t high = vdupq_n_f32(upper[c]), low = vdupq_n_f32(lower[c]);
    MapPlane(
        out.plane(c), [=](float32x4_t x) { return vmaxq_f32(vminq_f32(x, high), low); }, in.plane(c));
  }
  return kOk;
}

// A lone constant is both bounds.
KivoStatus mf_Kivo_Clamp_OpEnv_Neon_FL(Node node) {
  // The count is tested first, so that constant 0 is looked at only when there is one.
  if (node.constant_count() == 0 || node.constant(kUpperBounds).layout != LayoutCode::kPerChannel)
    return Fail({}, "[ERROR] The data layerout of max_coee is wrong.", kBadArgument);
  const int32_t channels = node.input().dims.c;
  const float* const upper = ConstantWith<float>(node, kUpperBounds, channels);
  // With a lone bound of 6, an x of 5 stays 5 under the minimum and is raised to 6 by the maximum,
  // so every number comes out as 6.
  const float* const lower =
      node.constant_count() == 1 ? upper : ConstantWith<float>(node, kLowerBounds, channels);
  const KivoStatus status = ForEachItem<float>(
      node,
      [=](PlaneStack<const float> in, PlaneStack<float> out) {
        return mf_Kivo_Clamp_Neon_FL_InterFace(in, out, upper, lower);
      },
      ItemsOf::kInput);
  return LogIfFailed({}, "[ERROR] mf_Kivo_Clamp_Neon_FL_InterFace.", status);
}

}  // namespace

// Types other than float and byte succeed with the output left as it was. PReLU and Clamp return
// kUnsupported for types they don't handle, so a caller can't learn from ReLU's status that
// nothing was written.
KivoStatus mf_Kivo_ReLU_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "Error: mf_Kivo_Relu_Neon_FL", RectifyFloats(node, ActivationMode::kRelu));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "Error: mf_Kivo_ReLUCommon_Neon_Qua", mf_Kivo_ReLUCommon_Neon_Qua(node));
    default:  // passed over
      return kOk;
  }
}

KivoStatus mf_Kivo_ReLU6_Forward(Node node) {
  // Only floats have a ReLU6 path here; bytes are turned away too, unlike in ReLU and PReLU.
  if (node.input().type != DataTypeCode::kFloat32) return UnsupportedDataType(kTag);
  return LogIfFailed(kTag, "Error: mf_Kivo_Relu_Neon_FL", RectifyFloats(node, ActivationMode::kRelu6));
}

KivoStatus mf_Kivo_PReLU_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "Error: mf_Kivo_Relu_Neon_FL(PReLU)",
                         RectifyFloats(node, ActivationMode::kPrelu));
    case DataTypeCode::kUint8:
      return LogIfFailed(kTag, "Error: mf_Kivo_PReLU_Quant_OpEnv_Neon_Quant.",
                         mf_Kivo_PReLU_Quant_OpEnv_Neon_Quant(node));
    default:
      return Fail(kTag, "Error: Unsupported Data Type in PReLU.", kUnsupported);
  }
}

KivoStatus mf_Kivo_Clamp_Forward(Node node) {
  if (node.input().type != DataTypeCode::kFloat32)
    return Fail(kTag, "[ERROR] Unsupported data type in Clamp.", kUnsupported);
  return LogIfFailed(kTag, "[ERROR] mf_Kivo_Clamp_OpEnv_Neon_FL.", mf_Kivo_Clamp_OpEnv_Neon_FL(node));
}

}  // namespace zeltora::nn
