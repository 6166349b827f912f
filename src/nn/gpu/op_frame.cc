/*
 * Implements the steps that operators share when they create, prepare and destroy their parts.
 * Ownership decides the cleanup: kernels, owned tensors and host blocks are given back, while
 * scratch tensors merely borrow a plan block's object.
 */
#include "nn/gpu/op_frame.h"

#include <bit>
#include <cstdlib>

namespace zeltora::nn::gpu {

KivoStatus CreateKernel(KernelSlot& slot, Node node, std::string_view name) {
  return mf_Kivo_GpuKernelCreate(slot, name, node.output().type);
}

std::string NameField(std::string_view prefix, std::initializer_list<int32_t> numbers) {
  std::string field(prefix);
  // Each number brings an "x" after it, and pop_back removes the last one, so `numbers` must not
  // be empty.
  for (const int32_t number : numbers) field += std::to_string(number) + 'x';
  field.pop_back();
  return field;
}

KivoStatus Adopt(OwnedTensor& tensor, OclData* object) {
  // The old object goes first, even when the new one is null, so a repeated Prepare does not pile
  // up memory.
  ReleaseMemoryOf(tensor);
  tensor.data = object;
  return object ? KivoStatus::kOk : KivoStatus::kNoMemory;
}

Dims KernelDims(Dims dims) {
  dims.d = OneForUnset(dims.d);
  dims.n = OneForUnset(dims.n);
  return dims;
}

WorkSize WorkOf(const Dims& dims) { return {dims.w, dims.h, dims.d, dims.c, dims.n}; }

const TensorRecord* ConstantOrNull(Node node, uint32_t index) {
  return node.constant_count() == 1 || index < node.constant_count() ? &node.constant(index) : nullptr;
}

ChannelValues ChannelConstant(Node node, uint32_t index, int32_t count) {
  const TensorRecord* constant = ConstantOrNull(node, index);
  if (!constant || constant->layout != LayoutCode::kPerChannel) return {};
  ChannelValues values = {mf_Kivo_GpuGetClMem(MemoryOf(*constant)), MemoryPitchesOf(*constant)};
  if (constant->dims.n == 1) {
    // The plane pitch is the stride between channels; at 0 each channel reads the first value.
    values.pitches.plane = 0;
  } else {
    // With 8 values for 16 channels the buffer is still passed on, but SetArgument reports failure
    // and Bind returns kBadArgument.
    values.too_few = constant->dims.n < count;
  }
  return values;
}

bool CoversWeights(const TensorRecord& weights, int64_t rows, int64_t channels, int64_t taps) {
  const Dims dims = weights.dims;
  return dims.n >= rows && dims.c >= channels && int64_t{dims.h} * dims.w * dims.d >= taps;
}

void Occupy(ScratchTensor& tensor, BlockIndex block, Node node) {
  tensor.data = mf_Kivo_GpuPlanBlockMem(node.net(), block.index);
}

void RequestGroup(KernelSlot& slot, int32_t size) {
  slot.local_size[0] = size;
  // These are 1 and not 0 because ClKernel::SetLocalSize ignores a request that contains a zero.
  slot.local_size[1] = 1;
  slot.local_size[2] = 1;
}

int32_t GroupSizeFor(int64_t items, int32_t limit) {
  // 100 items give 64, 1000 under a limit of 256 give 256, and 0 gives 1. `limit` must be at least
  // 1 for the clamp to be valid.
  return static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(std::clamp<int64_t>(items, 1, limit))));
}

void Destroy(KernelSlot& slot) { mf_Kivo_GpuKernelDestroy(slot); }

void Destroy(OwnedTensor& tensor) { ReleaseMemoryOf(tensor); }

void Destroy(ScratchTensor& tensor) { Forget(tensor); }

void Destroy(HostBlock& block) {
  std::free(block.data);
  Forget(block);
}

}  // namespace zeltora::nn::gpu
