/*
 * Applies ReLU, ReLU6 and PReLU to float planes, and ReLU and PReLU to uint8 planes. The float
 * path checks its arguments, then maps whole planes or single rows through a kernel chosen by
 * mode. The uint8 path turns the mode into a pair of rescaling rules, split at the input zero
 * point. ApplyFusedActivation serves operators with a built-in activation: it fetches slopes if
 * they are needed and runs the float path in place on the given item.
 */
#include "nn/cpu/common/activation.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/numeric.h"
#include "nn/cpu/common/lane_map.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/tensor_checks.h"

namespace zeltora::nn {
namespace {

constexpr int kReluShift = 22;  // of the ratio of scales in the uint8 ReLU

// The mode is tested once for a run, outside the mapping itself. Any mode but the first two is
// taken as PReLU, where a single slope serves all channels.
ZELTORA_ALWAYS_INLINE void ActivateRun(const ReluArgs& args, int c, const float* in, float* out,
                                       ptrdiff_t count) {
  if (args.mode == ActivationMode::kRelu) {
    MapRun(
        out, count, [](float32x4_t x) { return ReluLanes(x); }, in);
  } else if (args.mode == ActivationMode::kRelu6) {
    MapRun(
        out, count, [](float32x4_t x) { return Relu6Lanes(x); }, in);
  } else {
    const float32x4_t slope = vdupq_n_f32(args.slopes[args.slope_count == 1 ? 0 : c]);
    MapRun(
        out, count, [slope](float32x4_t x) { return PreluLanes(x, slope); }, in);
  }
}

// A byte below the zero point is rescaled by one rule and the others by another.
struct TwoSlopes {
  uint8_t zero_point;
  Requantizer below;
  Requantizer above;
};

ZELTORA_ALWAYS_INLINE uint8x16_t RescaleBytes(const VectorRequantizer& rule, uint8x16_t q,
                                              uint8x16_t zero_point) {
  // The unsigned difference wraps and is right again once read as signed: 100 - 128 gives 65508,
  // which is -28.
  const int16x8_t low = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(q), vget_low_u8(zero_point)));
  const int16x8_t high = vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(q), vget_high_u8(zero_point)));
  return rule(vmovl_s16(vget_low_s16(low)), vmovl_high_s16(low), vmovl_s16(vget_low_s16(high)),
              vmovl_high_s16(high));
}

// Whether a row may go 16 bytes at a time: in place, or apart from the row it is written to. Rows that
// overlap otherwise go byte after byte, so that a byte already written is what a later one reads.
bool VectorsFit(const uint8_t* in, const uint8_t* out, int width) {
  const auto at = [](const uint8_t* row) { return reinterpret_cast<uintptr_t>(row); };
  // For a width of 16, out = in + 16 fits and out = in + 8 does not. As integers, addresses in
  // different arrays can be compared too.
  return in == out || at(in) + width <= at(out) || at(out) + width <= at(in);
}

template <bool kRectify>
void ActivateBytes(Plane<const uint8_t> input, Plane<uint8_t> output, const TwoSlopes& slopes) {
  const VectorRequantizer below(slopes.below);
  const VectorRequantizer above(slopes.above);
  const uint8x16_t zero_point = vdupq_n_u8(slopes.zero_point);
  for (int y = 0; y < input.height; ++y) {
    const uint8_t* const in = input.row(y);
    uint8_t* const out = output.row(y);
    const int vectors_end = VectorsFit(in, out, input.width) ? input.width : 0;
    int x = 0;
    // A row of 40 bytes takes two vectors and leaves 8 bytes to the loop below.
    for (; x + 16 <= vectors_end; x += 16) {
      const uint8x16_t q = vld1q_u8(in + x);
      // Raising q to the zero point makes the difference 0 for lower bytes, which is all that ReLU
      // needs: with a zero point of 128, a byte of 100 counts as 128.
      uint8x16_t result = RescaleBytes(above, vmaxq_u8(q, zero_point), zero_point);
      // PReLU takes the lanes below the zero point from the other rule; a byte equal to it stays
      // with `above`, as in the scalar loop.
      if (!kRectify) result = vbslq_u8(vcltq_u8(q, zero_point), RescaleBytes(below, q, zero_point), result);
      vst1q_u8(out + x, result);
    }
    for (; x < input.width; ++x) {
      const int difference = in[x] - slopes.zero_point;
      out[x] = difference < 0 ? slopes.below(difference) : slopes.above(difference);
    }
  }
}

std::optional<ActivationMode> ModeOf(FusedActivation code) {
  switch (code) {
    case FusedActivation::kRelu:
      return ActivationMode::kRelu;
    case FusedActivation::kRelu6:
      return ActivationMode::kRelu6;
    case FusedActivation::kPrelu:
      return ActivationMode::kPrelu;
    default:
      return std::nullopt;
  }
}

}  // namespace

KivoStatus mf_Kivo_Relu_Neon_FL(const ReluArgs& args) {
  const auto& [input, output, mode, slopes, slope_count] = args;
  const bool prelu = mode == ActivationMode::kPrelu;
  if (!input.data || !output.data || (prelu && !slopes)) {
    Log({}, "pfInpImgData: %p, pfOutImgData: %p, pfSlopeBuf: %p \n", static_cast<const void*>(input.data),
        static_cast<const void*>(output.data), static_cast<const void*>(slopes));
    return KivoStatus::kBadArgument;
  }
  // One slope for all channels or one for each: with 8 channels, 1 and 8 pass and 4 does not.
  if (prelu && slope_count != 1 && slope_count != input.channels) {
    Log({}, "iSlopeNum: %d, iInpImgChnl: %d, iSlopeNum: %d \n", slope_count, input.channels, slope_count);
    return KivoStatus::kBadArgument;
  }
  if (input.width != output.width || input.height != output.height || input.channels != output.channels) {
    Log({},
        "iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, iOutImgHgt: %d,  iInpImgChnl: %d, iOutImgChnl: %d\n",
        input.width, output.width, input.height, output.height, input.channels, output.channels);
    return KivoStatus::kBadArgument;
  }
  // Rows at the same places make each plane one run, padding and all; rows of other pitches go one by one.
  if (input.row_pitch == output.row_pitch) {
    // The smaller plane pitch keeps the run within both pitches, and a negative one gives an empty
    // run.
    const ptrdiff_t count = std::max<ptrdiff_t>(std::min(input.plane_pitch, output.plane_pitch), 0);
    for (int c = 0; c < input.channels; ++c) ActivateRun(args, c, input.channel(c), output.channel(c), count);
    return KivoStatus::kOk;
  }
  for (int c = 0; c < input.channels; ++c) {
    for (int y = 0; y < input.height; ++y)
      ActivateRun(args, c, input.row(c, y), output.row(c, y), input.width);
  }
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_Relu_Neon_Quant(const QuantReluArgs& args) {
  const uint8_t zero = args.output_zero_point;
  if (args.mode == ActivationMode::kRelu) {
    // A fixed-point ratio with 22 fractional bits: an input scale of 0.5 and an output scale of 1
    // give 2097152. From 512 up the ratio no longer fits int32_t and saturates.
    const auto ratio = SaturateCast<int32_t>(args.input_scale / args.output_scale * (1 << kReluShift));
    const TwoSlopes slopes = {args.input_zero_point, {0, kReluShift, zero}, {ratio, kReluShift, zero}};
    for (int c = 0; c < args.input.channels; ++c)
      ActivateBytes<true>(args.input.plane(c), args.output.plane(c), slopes);
    return KivoStatus::kOk;
  }
  if (args.mode != ActivationMode::kPrelu)
    return Fail({}, "[ERROR] Unsupported ReLU (Quant).", KivoStatus::kUnsupported);
  if (!args.slopes || !IsValidRequantShift(args.shift)) return KivoStatus::kBadArgument;
  for (int c = 0; c < args.input.channels; ++c) {
    // Each channel has its own slope multiplier; a single shared slope, as in the float path, is
    // not supported here.
    ActivateBytes<false>(
        args.input.plane(c), args.output.plane(c),
        {args.input_zero_point, {args.slopes[c], args.shift, zero}, {args.multiplier, args.shift, zero}});
  }
  return KivoStatus::kOk;
}

KivoStatus mf_Kivo_Neon_Relu_For_NonReluOp_FL(PlaneStack<float> item, const float* slopes,
                                              FusedActivation code) {
  const std::optional<ActivationMode> mode = ModeOf(code);
  if (!mode) {
    Log({}, "Error: Unsupported relu(%d).\n", static_cast<int>(code));
    return KivoStatus::kBadArgument;
  }
  // Input and output are the same item, so the row pitches match and whole planes are mapped.
  // Passing the channel count promises one slope for each channel.
  const KivoStatus status = mf_Kivo_Relu_Neon_FL({item, item, *mode, slopes, item.channels});
  if (Failed(status)) Log({}, "Error: mf_Kivo_Relu_Neon_FL(%d)\n", static_cast<int>(code));
  return status;
}

const float* FusedSlopes(Node node, int channels) {
  // The slopes are the node's last constant, so a fused PReLU must have them after the operator's
  // own constants.
  return ConstantWith<float>(node, node.constant_count() - 1, std::max(channels, 0));
}

KivoStatus ApplyFusedActivation(Node node, FusedActivation code, PlaneStack<float> item) {
  // Handled here because ModeOf has no case for kNone and the call below would fail.
  if (code == FusedActivation::kNone) return KivoStatus::kOk;
  const float* const slopes = code == FusedActivation::kPrelu ? FusedSlopes(node, item.channels) : nullptr;
  return mf_Kivo_Neon_Relu_For_NonReluOp_FL(item, slopes, code);
}

}  // namespace zeltora::nn
