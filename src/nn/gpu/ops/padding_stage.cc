/*
 * Turns a padding request into a kernel name, a padded size and bound arguments. An operator with
 * a padding stage calls CreatePaddingStage first and then one of the two Prepare functions. Both
 * calls need the same Padding, because the kernel named from its type and axes must agree with the
 * argument list that BindPadding gives it. The main kernel can then read the stage's tensor in
 * place of input 0.
 */
#include "nn/gpu/ops/padding_stage.h"

#include "base/numeric.h"
#include "nn/gpu/kernels/padding.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {
namespace {

// PaddingKernelName can also build names that have no row here, such as "padding_symmetric" and
// "padding3d_replicate".
constexpr KernelRow kKernels[] = {
    {"padding_constant", source::kPadding, "CONSTANT"},
    {"padding_reflect", source::kPadding, "REFLECT"},
    {"padding_replicate", source::kPadding, "REPLICATE"},
    {"padding_remove", source::kPadding, "REMOVE"},
    {"padding3d_constant", source::kPadding, "VOLUME CONSTANT"},
    {"padding3d_reflect", source::kPadding, "VOLUME REFLECT"},
};

}  // namespace

Padding PaddingOf(const ConvGeometry& conv) {
  return {{conv.pad_left, conv.pad_right, conv.pad_top, conv.pad_bottom},
          conv.pad_type,
          conv.pad_value.as_float()};
}

Padding PaddingOf(const Conv3dLayerParams& conv) {
  return {{conv.pad_left, conv.pad_right, conv.pad_top, conv.pad_bottom, conv.pad_front, conv.pad_back},
          ConvPadType{conv.border.get()},
          conv.pad_value.as_float(),
          PadAxes::kVolume};
}

Dims Padded(Dims dims, const Border& border) {
  // A width of 5 with 1 column on the left and 2 on the right becomes 8.
  dims.w = WrappingAdd(dims.w, WrappingAdd(border.left, border.right));
  dims.h = WrappingAdd(dims.h, WrappingAdd(border.top, border.bottom));
  dims.d = WrappingAdd(dims.d, WrappingAdd(border.front, border.back));
  return dims;
}

std::string PaddingKernelName(ConvPadType type, PadAxes axes) {
  // The order must follow the values of ConvPadType, which index this table. A negative type turns
  // into a huge size_t, so the range test rejects it too.
  static constexpr const char* kTypes[] = {"constant", "reflect", "symmetric", "replicate"};
  const auto index = static_cast<size_t>(type);
  if (index >= std::size(kTypes)) return {};
  return std::string(axes == PadAxes::kVolume ? "padding3d_" : "padding_") + kTypes[index];
}

KivoStatus BindPadding(KernelSlot& kernel, const TensorRecord& in, const TensorRecord& out,
                       const Padding& padding) {
  const Dims size = in.dims;
  if (padding.axes == PadAxes::kVolume) {
    // The volume kernel takes all six sides and the output's depth, the plane kernel just the left
    // and top offsets, so the two argument lists are not interchangeable.
    return Bind(kernel, WorkOf(out), in, out, padding.value,
                Block<16>(size.w, size.h, size.d, PitchesOf(in), out.dims.d, PitchesOf(out), padding.border));
  }
  return Bind(
      kernel, WorkOf(out), in, out, padding.value,
      Block<8>(size.w, size.h, PitchesOf(in), PitchesOf(out), padding.border.left, padding.border.top));
}

KivoStatus CreatePaddingStage(KernelSlot& kernel, const Stage& stage, Node node, const Padding& padding) {
  return stage.enabled ? CreateKernel(kernel, node, PaddingKernelName(padding.type, padding.axes))
                       : KivoStatus::kOk;
}

KivoStatus PreparePaddingStage(KernelSlot& kernel, Stage& stage, Node node, const Padding& padding) {
  if (!stage.enabled) return KivoStatus::kOk;
  const Dims padded = Padded(node.input().dims, padding.border);
  // The size has to be set before the last call, which places the tensor in its block and binds
  // it.
  SetPlane(stage.tensor, padded.w, padded.h);
  if (padding.axes == PadAxes::kVolume) stage.tensor.dims.d = padded.d;
  return PrepareShippedPaddingStage(kernel, stage, node, padding);
}

KivoStatus PrepareShippedPaddingStage(KernelSlot& kernel, Stage& stage, Node node, const Padding& padding) {
  if (!stage.enabled) return KivoStatus::kOk;
  stage.tensor.dims.n = node.input().dims.n;
  Occupy(stage.tensor, stage.block, node);
  return BindPadding(kernel, node.input(), stage.tensor, padding);
}

constinit const OperatorFamily kPaddingStageFamily = {.kernels = kKernels};

}  // namespace zeltora::nn::gpu
