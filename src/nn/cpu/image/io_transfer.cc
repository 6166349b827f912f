/*
 * Works out where a caller's buffer and a tensor keep the same image, and copies between them in
 * either direction. The builders take the caller's pitches from the layout, dims and alignments in
 * IoNodeParams, and the tensor's from its record. The YUV builders start from the plain array of
 * ArrayTransfer, cut it into luma and chroma, and then correct the chroma's extent and pitches.
 * ToTensor and ToCaller run CopyBlock over the resulting blocks, and SameGeometry tells whether
 * the buffer could serve as the tensor. The last two functions settle when a tensor must keep its
 * own memory and how it gets that back.
 */
#include "nn/cpu/image/io_transfer.h"

#include <algorithm>

#include "nn/core/cpu_memory_plan.h"
#include "nn/core/layers/layer_types.h"
#include "nn/core/registry.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {
namespace {

// Each alignment pads one more axis of the buffer, from the innermost outwards.
BlockPlacement CallerArray(const IoNodeParams& io) {
  const Dims dims = io.dims;
  const auto pad = [&io](int axis, ptrdiff_t elements) { return AlignUp(elements, io.align[axis]); };
  BlockPlacement place;
  if (io.layout == LayoutCode::kNhwc || io.layout == LayoutCode::kNdhwc) {
    place.channel = 1;
    // With 3 channels, a width of 5 and alignments of 4 and 8, a pixel takes 4 elements and a row
    // 20, padded to 24.
    place.column = pad(0, dims.c);
    place.row = pad(1, place.column * dims.w);
    place.slice = pad(2, place.row * dims.h);
    place.item = io.layout == LayoutCode::kNdhwc ? pad(3, place.slice * dims.d) : place.slice;
    return place;
  }
  const bool volume = io.layout == LayoutCode::kNcdhw;
  place.row = pad(0, dims.w);
  place.slice = pad(1, place.row * dims.h);
  place.channel = volume ? pad(2, place.slice * dims.d) : place.slice;
  place.item = pad(volume ? 3 : 2, place.channel * dims.c);
  return place;
}

// A two-channel YUV image is an array whose second channel holds the chroma in a form of its own.
struct YuvBlocks {
  TransferBlock luma;
  TransferBlock chroma;  // as yet the whole second channel
};

YuvBlocks SplitChannels(const IoNodeParams& io, const TensorRecord& tensor) {
  TransferBlock luma = ArrayTransfer(io, tensor, ElementCopy::kBytes).blocks[0];
  luma.extent.channels = 1;
  TransferBlock chroma = luma;
  chroma.caller.offset = luma.caller.channel;
  chroma.tensor.offset = luma.tensor.channel;
  return {luma, chroma};
}

// Makes `chroma` two half-width planes of `rows`, as the caller keeps them.
void SplitChromaPlanes(const IoNodeParams& io, int rows, TransferBlock& chroma) {
  chroma.extent.channels = 2;
  chroma.extent.rows = rows;
  chroma.extent.columns /= 2;
  // The half width is padded afresh, not taken from the luma's pitch: a width of 100 aligned to 16
  // gives luma rows of 112 but chroma rows of 64, not 56.
  chroma.caller.row = AlignUp(chroma.extent.columns, io.align[0]);
  chroma.caller.channel = AlignUp(chroma.caller.row * rows, io.align[1]);
}

}  // namespace

bool Transfer::SameGeometry() const {
  return std::all_of(blocks.begin(), blocks.end(), [](const TransferBlock& block) {
    // Placements count elements, so a byte buffer and a float tensor can agree in their pitches;
    // these two copies change the data and so rule out sharing whatever the pitches.
    return block.caller == block.tensor && block.copy != ElementCopy::kBytePairsSwapped &&
           block.copy != ElementCopy::kBytesToFloats;
  });
}

KivoStatus Transfer::ToTensor(const void* buffer, void* tensor) const {
  if (!empty() && (!buffer || !tensor)) return KivoStatus::kBadArgument;
  for (const TransferBlock& block : blocks)
    CopyBlock(block.copy, block.extent, buffer, block.caller, tensor, block.tensor);
  return KivoStatus::kOk;
}

KivoStatus Transfer::ToCaller(const void* tensor, void* buffer) const {
  if (!empty() && (!buffer || !tensor)) return KivoStatus::kBadArgument;
  if (tensor == buffer && SameGeometry()) return KivoStatus::kOk;
  for (const TransferBlock& block : blocks)
    CopyBlock(block.copy, block.extent, tensor, block.tensor, buffer, block.caller);
  return KivoStatus::kOk;
}

Transfer ArrayTransfer(const IoNodeParams& io, const TensorRecord& tensor, ElementCopy copy) {
  const Dims dims = tensor.dims;
  const Pitches pitch = PitchesOf(tensor);
  const bool volume = io.layout == LayoutCode::kNcdhw || io.layout == LayoutCode::kNdhwc;
  const TransferBlock all = {
      {dims.n, dims.c, volume ? dims.d : 1, dims.h, dims.w},
      CallerArray(io),
      {.item = pitch.item, .channel = pitch.channel, .slice = pitch.plane, .row = pitch.row},
      copy};
  return {{all}};
}

Transfer SemiPlanarTransfer(const IoNodeParams& io, const TensorRecord& tensor) {
  auto [luma, chroma] = SplitChannels(io, tensor);
  // Each chroma row keeps the full width in bytes, as two half-width samples interleaved; an odd
  // height rounds down, so 5 luma rows go with 2 chroma rows.
  chroma.extent.rows /= 2;
  if (io.layout != tensor.layout.get()) chroma.copy = ElementCopy::kBytePairsSwapped;
  return {{luma, chroma}};
}

Transfer Planar420Transfer(const IoNodeParams& io, const TensorRecord& tensor, PlanarChromaForm form) {
  auto [luma, chroma] = SplitChannels(io, tensor);
  SplitChromaPlanes(io, luma.extent.rows / 2, chroma);
  const bool compact = form == PlanarChromaForm::kCompact;
  // For a 640 x 480 tensor without padding, the compact form puts the second plane 76800 bytes
  // after the first with rows 320 apart; the wide form, 153600 and 640.
  chroma.tensor.channel = luma.tensor.slice / (compact ? 4 : 2);
  chroma.tensor.row = luma.tensor.row / (compact ? 2 : 1);
  return {{luma, chroma}};
}

// Two chroma rows share a row of the tensor. Each such pair counts as a slice; an odd last row is a block.
Transfer Planar422Transfer(const IoNodeParams& io, const TensorRecord& tensor) {
  auto [luma, pairs] = SplitChannels(io, tensor);
  const int rows = luma.extent.rows;
  SplitChromaPlanes(io, rows, pairs);
  pairs.extent.slices = rows / 2;
  pairs.extent.rows = 2;
  pairs.caller.slice = 2 * pairs.caller.row;
  pairs.tensor.channel = luma.tensor.slice / 2;
  pairs.tensor.slice = luma.tensor.row;
  // The second row of a pair starts right after the first one's samples, not at half the pitch:
  // with a width of 6 and a pitch of 8, rows start at 0, 3, 8 and 11.
  pairs.tensor.row = pairs.extent.columns;

  TransferBlock last = pairs;
  last.extent.slices = 1;
  last.extent.rows = rows % 2;
  last.caller.offset += pairs.extent.slices * pairs.caller.slice;
  last.tensor.offset += pairs.extent.slices * pairs.tensor.slice;
  return {{luma, pairs, last}};
}

// A PassThrough's output is its input's memory, and a DeConv rearranges weights that come as its second
// input.
bool NeedsOwnStorage(NetImage net, const TensorRecord& tensor) {
  const std::span middle = net.items(net.header().nodes.middle);
  return std::any_of(middle.begin(), middle.end(), [&](Ref<NodeRecord> ref) {
    const Node node(net, ref);
    // Wraps around for a node without inputs, so the count is tested before this is used.
    const uint32_t last = node.input_count() - 1;
    if (node.input_count() == 0 || &node.input(last) != &tensor) return false;
    const LayerTypeRecord* const layer = LayerOf(node);
    return layer &&
           (layer->op_type == LayerType::kPassThrough || (layer->op_type == LayerType::kDeconv && last > 0));
  });
}

void RestoreOwnStorage(NetImage net, TensorRecord& tensor) {
  // Cleared first, so that a network without a plan is left with null, which a copy reports,
  // rather than with the caller's old pointer.
  tensor.data = nullptr;
  if (const Ref<MemoryPlan> plan = net.header().memory_plan)
    mf_Kivo_CpuMemPlan_BindTensor(net, plan, net.RefOf(tensor));
}

}  // namespace zeltora::nn
