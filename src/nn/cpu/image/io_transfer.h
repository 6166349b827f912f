// Input and Output are one copy in opposite directions, between a caller's buffer and a tensor. A Transfer
// says where each side keeps each block of the image. When both agree, the buffer can stand in for the
// tensor.
#pragma once

#include <array>

#include "nn/core/net_image.h"
#include "nn/cpu/image/strided_copy.h"

namespace zeltora::nn {

struct TransferBlock {
  BlockExtent extent;
  BlockPlacement caller;
  BlockPlacement tensor;
  ElementCopy copy = ElementCopy::kBytes;
};

struct Transfer {
  std::array<TransferBlock, 3> blocks;  // the unused ones are empty

  bool empty() const { return blocks[0].extent.empty(); }
  bool SameGeometry() const;

  // kBadArgument when there is something to move and a side has no data.
  KivoStatus ToTensor(const void* buffer, void* tensor) const;
  KivoStatus ToCaller(const void* tensor, void* buffer) const;
};

// Where a tensor of kYv12 or kI420 keeps its two chroma planes, both inside the tensor's second plane.
enum class PlanarChromaForm {
  kCompact,  // rows at half the pitch: what Input writes and the converters to RGB read
  kWide,     // rows at the full pitch: what the converters from RGB write and Output reads
};

// For a buffer of any layout but the two-channel YUV ones.
Transfer ArrayTransfer(const IoNodeParams& io, const TensorRecord& tensor, ElementCopy copy);

// kNv21 and kNv12; the pairs are swapped when the tensor has the other.
Transfer SemiPlanarTransfer(const IoNodeParams& io, const TensorRecord& tensor);
Transfer Planar420Transfer(const IoNodeParams& io, const TensorRecord& tensor, PlanarChromaForm form);
Transfer Planar422Transfer(const IoNodeParams& io, const TensorRecord& tensor);

constexpr bool IsSemiPlanar(LayoutCode layout) {
  return layout == LayoutCode::kNv21 || layout == LayoutCode::kNv12;
}

// A caller's volumes are copied by the strides, which hold the slices of kNcdhw alone; another layout takes
// them with one slice only.
inline bool HoldsEverySlice(const TensorRecord& tensor) {
  return tensor.layout == LayoutCode::kNcdhw || tensor.dims.d <= 1;
}

// Whether a layer relies on the tensor's place in the workspace, or writes to it as an input.
bool NeedsOwnStorage(NetImage net, const TensorRecord& tensor);

// Undoes a binding to a caller's buffer.
void RestoreOwnStorage(NetImage net, TensorRecord& tensor);

}  // namespace zeltora::nn
