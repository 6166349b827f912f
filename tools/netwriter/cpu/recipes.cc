/*
 * Looks up a layer's type in one table and runs every matching recipe from top to bottom on the
 * same CpuLayer, so each sees what the ones before it changed. A recipe may set the operator, edit
 * tensors, parameters or constants, or refuse the layer through Require. Types without an entry
 * are left as they are. FoldInputZeroPoint is not in the table: FoldConvBias calls it.
 */
#include "netwriter/cpu/recipes.h"

#include <utility>
#include <vector>

#include "base/numeric.h"
#include "netwriter/cpu/cached_conv.h"
#include "netwriter/cpu/conv3d_weights.h"
#include "netwriter/cpu/conv_recipes.h"
#include "netwriter/cpu/deconv_recipes.h"
#include "nn/core/tensor_size.h"

namespace zeltora::nn::writer {
namespace {

// For an operator that has a path which the factory does not offer.
template <OpCode kOp>
void AlwaysUse(CpuLayer& cpu) {
  // Fills a gap only: an operator that was asked for or that the factory offered stays.
  if (!cpu.op) cpu.op = kOp;
}

// The output is the input's memory, so it is laid out alike.
void ShareInputStorage(CpuLayer& cpu) {
  cpu.graph.ShareStorage(cpu.layer.outputs.front(), cpu.layer.inputs.front());
  TensorRecord& output = cpu.node.output();
  const TensorRecord& input = cpu.node.input();
  if (const std::optional<Dims> asked = cpu.graph.RequestedAlignment(cpu.layer.outputs.front())) {
    TensorRecord wanted = output;
    wanted.align = *asked;
    // Strides are compared instead of the alignments themselves, because different alignments can
    // still lay a tensor out alike.
    const CpuStrides a = CpuStridesOf(wanted), b = CpuStridesOf(input);
    Require(a.row == b.row && a.plane == b.plane && a.channel == b.channel && a.item == b.item,
            Describe(cpu.layer) + " shares its input's memory and cannot lay it out otherwise");
  }
  // Replaces the alignment that the output was given before the recipes ran.
  output.align = input.align;
}

void RenumberConv3dBorder(CpuLayer& cpu) {
  Field<uint32_t>& border = cpu.node.params<Conv3dLayerParams>().border;
  constexpr Conv3dBorderMode kByPadType[] = {Conv3dBorderMode::kConstant, Conv3dBorderMode::kReflect,
                                             Conv3dBorderMode::kSymmetric, Conv3dBorderMode::kReplicate};
  Require(border < std::size(kByPadType), "no such border");
  // Rewrites the field in place from a pad type to the operator's mode, so it may run only once
  // per layer: a second run would take the mode for a pad type. A 1 becomes kReflect, a 3
  // kReplicate, and a 4 has been refused above.
  border = static_cast<uint32_t>(kByPadType[border]);
}

// A tensor of three-plane 4:2:0 chroma has two forms: compact (the Input's, which the converters to RGB read)
// and wide (the converters' from RGB, which the Output reads). A converter to RGB refuses the wide form.
bool IsPlanar420(const TensorRecord& tensor) {
  return tensor.layout == LayoutCode::kYv12 || tensor.layout == LayoutCode::kI420;
}

void RefuseWideChromaInput(CpuLayer& cpu) {
  if (cpu.layer.inputs.size() != 1 || !IsPlanar420(cpu.node.input())) return;
  const LayerCode producer = cpu.graph.ProducerOf(cpu.layer.inputs.front()).code;
  Require(producer != LayerCode::kRgbToI420 && producer != LayerCode::kRgbToYv12,
          Describe(cpu.layer) + " cannot read the chroma form that RGBToI420 and RGBToYV12 write");
}

struct Recipe {
  LayerCode code;
  void (*apply)(CpuLayer&);
};

// The order within a type matters: FoldConvBias must see plain weights, so it stays ahead of steps
// that pack them.
constexpr Recipe kRecipes[] = {
    {LayerCode::kConv, RefuseIgnoredConvBorder},
    {LayerCode::kConv, FoldConvBias},
    {LayerCode::kConv, PrepareCachedConv},

    {LayerCode::kConv3d, RenumberConv3dBorder},
    {LayerCode::kConv3d, PrepareConv3d},

    {LayerCode::kDeconv, RequireOwnWeightsInput},

    {LayerCode::kNormalize, AlwaysUse<OpCode::kCpuNormalize>},

    {LayerCode::kPassThrough, ShareInputStorage},

    {LayerCode::kI420ToRgb, RefuseWideChromaInput},
    {LayerCode::kYv12ToRgb, RefuseWideChromaInput},
    {LayerCode::kCropI420ToRgbResize, RefuseWideChromaInput},
    {LayerCode::kCropYv12ToRgbResize, RefuseWideChromaInput},
    {LayerCode::kCropI420ToRgbRotateResize, RefuseWideChromaInput},
    {LayerCode::kCropYv12ToRgbRotateResize, RefuseWideChromaInput},

    {LayerCode::kScale, AlwaysUse<OpCode::kCpuScale>},
};

}  // namespace

void ApplyRecipes(CpuLayer& cpu) {
  for (const Recipe& recipe : kRecipes) {
    if (recipe.code == cpu.layer.code) recipe.apply(cpu);
  }
}

void FoldInputZeroPoint(CpuLayer& cpu, Field<uint32_t>& has_bias, std::vector<int32_t> weight_zero_points) {
  const int32_t input_zero_point = cpu.node.input().zero_point;
  if (input_zero_point == 0) return;
  std::vector<Constant> constants = cpu.layer.constants;
  const std::vector<uint8_t> weights = constants.at(0).values<uint8_t>();
  const size_t channels = constants[0].dims.n;
  // Keeps the values passed in and fills up the rest, so an empty list gives every channel the
  // weights' own zero point.
  weight_zero_points.resize(channels, constants[0].format.quantization.zero_point);

  // From here on constants[1] is the bias. A missing one starts as zeros, and the constants after
  // it move back by one.
  if (!has_bias) constants.insert(constants.begin() + 1, PerChannel(std::vector<int32_t>(channels)));
  has_bias = 1;
  std::vector<int32_t> bias = constants.at(1).values<int32_t>();
  Require(channels > 0 && bias.size() == channels && weights.size() % channels == 0,
          "the bias of " + Describe(cpu.layer) + " does not fit its weights");
  for (size_t index = 0; index < weights.size(); ++index) {
    // Plain weights lie channel after channel: with 36 weights in 4 channels, index 20 belongs to
    // channel 20 / 9 = 2.
    const size_t channel = index / (weights.size() / channels);
    // With an input zero point of 10, weights 8 and 9 of zero point 5, and a bias of 100, the bias
    // goes to 70 and then 30, which is 100 - 10 * (3 + 4).
    bias[channel] =
        WrappingSub(bias[channel], input_zero_point * (weights[index] - weight_zero_points[channel]));
  }
  constants[1] = PerChannel(bias);
  cpu.graph.SetConstants(cpu.layer, std::move(constants));
}

}  // namespace zeltora::nn::writer
