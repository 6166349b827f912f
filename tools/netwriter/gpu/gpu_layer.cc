/*
 * Does the groundwork that recipes share for one layer: it allocates the OpEnv at the size of the
 * chosen operator, fills tensor records in it from output 0, notes which of them need a block, and
 * brings slopes to one value per channel. The operator is read when the OpEnv is made, so a recipe
 * that switches operators does so first. Constants stay dense here and are only relabelled or
 * extended.
 */
#include "netwriter/gpu/gpu_layer.h"

#include <algorithm>
#include <cfloat>

#include "nn/gpu/gpu_backend.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::writer {

bool GpuLayer::MakeEnv() {
  if (node.record().op_env) return false;
  const OpDescriptor* descriptor = FindGpuOperator(op);
  Require(descriptor != nullptr, "the GPU has no operator for " + writer::Describe(layer));
  node.record().op_env = {graph.AllocateBytes(descriptor->size)};
  node.env().code = ObjectCode::Stored(op);
  return true;
}

void GpuLayer::Describe(TensorRecord& tensor, const Dims& dims) const {
  // The copy brings the type of output 0 along, so the dims are set afterwards and the data slot
  // of the output is dropped.
  tensor = node.output();
  tensor.data_slot = 0;
  gpu::SetDims(tensor, dims);
}

void GpuLayer::AddScratch(gpu::ScratchTensor& tensor, gpu::BlockIndex& block, const Dims& dims) {
  Describe(tensor, dims);
  layer.scratch.push_back({graph.image().RefOf<TensorRecord>(tensor), graph.image().RefOf(block.index)});
}

void GpuLayer::Enable(gpu::Stage& stage, const Dims& dims) {
  stage.enabled = 1;
  AddScratch(stage.tensor, stage.block, dims);
}

gpu::Activation GpuLayer::Fuse(FusedActivation activation) {
  Require(activation <= FusedActivation::kPrelu, "no such activation in " + writer::Describe(layer));
  const int32_t channels = node.output().dims.c;
  if (activation == FusedActivation::kPrelu) {
    Require(!constants.empty(), "a PReLU needs slopes in " + writer::Describe(layer));
    std::vector<float> slopes = constants.back().values<float>();
    // One slope serves all channels: 0.25 with 32 channels becomes 32 times 0.25. The braces make
    // a copy, since assign must not get a reference into the vector it overwrites.
    if (slopes.size() == 1) slopes.assign(channels, float{slopes.front()});
    Require(std::ssize(slopes) == channels, "slopes and channels differ in " + writer::Describe(layer));
    constants.back() = PerChannel(slopes);
  } else {
    // Even without slopes a constant is appended, so the number and order of constants do not
    // depend on the activation.
    constants.push_back(ZeroPerChannel(channels));
  }
  return {activation != FusedActivation::kNone, activation == FusedActivation::kRelu6 ? 6.0f : FLT_MAX};
}

bool GpuHasKernel(std::string_view name) {
  return std::ranges::any_of(gpu::AllKernels(),
                             [name](const gpu::KernelRow& row) { return row.name == name; });
}

const OpDescriptor* FindGpuOperator(OpCode op) {
  const std::span<const OpDescriptor> operators = gpu::GpuPart().operators;
  const auto found = std::ranges::find(operators, op, &OpDescriptor::code);
  return found == operators.end() ? nullptr : &*found;
}

Constant AsPerChannel(Constant constant) {
  // The count comes from the bytes alone: 64 bytes of float32 give n = 16.
  constant.dims = {.n = static_cast<int32_t>(constant.bytes.size() / ElementBytes(constant.format.type))};
  constant.format.layout = LayoutCode::kPerChannel;
  return constant;
}

Constant ZeroPerChannel(int32_t channels) { return PerChannel(std::vector<float>(channels)); }

}  // namespace zeltora::nn::writer
