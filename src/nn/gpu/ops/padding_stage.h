// The padding kernels, and the stage that several operators put before their main kernel: it writes a padded
// copy of input 0 into a block of the memory plan, so that the main kernel need not test borders.
#pragma once

#include <cstdint>
#include <string>

#include "nn/core/layers/layers.h"
#include "nn/gpu/op_env.h"

namespace zeltora::nn::gpu {

// In the order in which the kernel for volumes takes them.
struct Border {
  int32_t left = 0, right = 0, top = 0, bottom = 0, front = 0, back = 0;

  bool operator==(const Border&) const = default;
};

enum class PadAxes { kPlane, kVolume };

struct Padding {
  Border border;
  ConvPadType type = ConvPadType::kConstant;
  float value = 0;  // of a constant border
  PadAxes axes = PadAxes::kPlane;
};

// The padding that a convolution node asks for.
Padding PaddingOf(const ConvGeometry& conv);
Padding PaddingOf(const Conv3dLayerParams& conv);

Dims Padded(Dims dims, const Border& border);

// Empty for an unknown type. Not every name has a kernel.
std::string PaddingKernelName(ConvPadType type, PadAxes axes);

// Binds a padding kernel that fills `out`, whose size says how far right and down the border reaches.
KivoStatus BindPadding(KernelSlot& kernel, const TensorRecord& in, const TensorRecord& out,
                       const Padding& padding);

// These do nothing unless the stage is enabled, and both run over input 0's batch. The first Prepare sizes
// the padded plane from input 0's, and its depth too where it pads volumes; the channels, and the depth of a
// padded plane, stay as the network gives them. The second keeps the whole size that the network gives.
KivoStatus CreatePaddingStage(KernelSlot& kernel, const Stage& stage, Node node, const Padding& padding);
KivoStatus PreparePaddingStage(KernelSlot& kernel, Stage& stage, Node node, const Padding& padding);
KivoStatus PrepareShippedPaddingStage(KernelSlot& kernel, Stage& stage, Node node, const Padding& padding);

}  // namespace zeltora::nn::gpu
