/*
 * Checks a Conv's border and folds the uint8 input's zero point into its bias. The folding reads
 * plain weights, so it belongs before any step that packs them.
 */
#include "netwriter/cpu/conv_recipes.h"

#include "nn/cpu/conv/conv_operator.h"
#include "nn/cpu/conv/kernel_choice.h"

namespace zeltora::nn::writer {

void RefuseIgnoredConvBorder(CpuLayer& cpu) {
  const auto shape = conv::LayerShape::Of(cpu.node);
  if (!shape.pads.any_positive() || (cpu.quantized() && !conv::ChooseQuantKernel(shape))) return;
  const ConvLayerParams& params = cpu.node.params<ConvLayerParams>();
  // A uint8 border is zero when its byte equals the input's zero point: with a zero point of 128,
  // 128 passes and 0 is refused.
  const bool zero = cpu.quantized() ? params.pad_value.as_byte() == ZeroPointOf(cpu.node.input())
                                    : params.pad_value.as_float() == 0;
  Require(params.pad_type == ConvPadType::kConstant && zero,
          "the CPU pads " + Describe(cpu.layer) + " with zeros only");
}

void FoldConvBias(CpuLayer& cpu) {
  if (!cpu.quantized()) return;
  ConvLayerParams& params = cpu.node.params<ConvLayerParams>();
  std::vector<int32_t> zero_points;
  if (params.per_channel == 1)
    zero_points = cpu.layer.constants.at(kConvWeightZeroPointsConstant).values<int32_t>();
  FoldInputZeroPoint(cpu, params.has_bias, zero_points);
}

}  // namespace zeltora::nn::writer
