#include "runner/model_lifecycle.h"

#include <algorithm>

#include "runner/decode.h"
#include "runner/engine_network.h"
#include "runner/model_registry.h"
#include "runner/model_types.h"

namespace zeltora {
namespace {

// The networks of later models are not for this engine.
constexpr int32_t kLastEngineModelId = 7999;

bool AllocateBuffers(ModelInstance& instance) {
  const ModelTraits& traits = TraitsOfModelType(instance.type);
  if (traits.decoder == ModelDecoder::kInstances) {
    const TensorDescVector& outputs = instance.networks[0]->outputs();
    const HostHeap heap = instance.input.heap;
    return instance.instance_masks.AllocateZeroed(outputs[ModelInstance::kInstanceMasksOutput].size(),
                                                  heap) &&
           instance.instance_scores.AllocateZeroed(outputs[ModelInstance::kInstanceScoresOutput].size(),
                                                   heap);
  }
  const auto allocate_if = [&](bool needed, HostBuffer<uint8_t>& plane) {
    return !needed || plane.AllocateZeroed(instance.input_pixels(), instance.input.heap);
  };
  return allocate_if(traits.has_mask, instance.mask) &&
         allocate_if(traits.has_auxiliary, instance.auxiliary) && allocate_if(traits.has_gray, instance.gray);
}

}  // namespace

void ModelRunner_Build(ModelInstance& instance, HostMemHandle heap, int32_t model_id) {
  ModelDescriptor descriptor;
  const ModelProvider provider = ModelRegistry_Fill().Find(model_id);
  if (!provider || !provider(&descriptor)) descriptor.type = ModelType::kNone;
  ModelRunner_Build(instance, heap, model_id, descriptor);
  std::ranges::for_each(descriptor.networks, NetworkEntry_Destroy);
}

void ModelRunner_Build(ModelInstance& instance, HostMemHandle heap, int32_t model_id,
                       const ModelDescriptor& descriptor) {
  instance = {.model_id = model_id,
              .type = descriptor.type,
              .input = {static_cast<int32_t>(descriptor.input_rows),
                        static_cast<int32_t>(descriptor.input_columns),
                        {heap}},
              .output_rows = descriptor.output_rows,
              .output_columns = descriptor.output_columns,
              .output_channels = descriptor.output_channels};
  instance.networks.resize(std::min<size_t>(descriptor.network_count, descriptor.networks.size()));
  if (model_id > kLastEngineModelId) return;
  for (size_t k = 0; k < instance.networks.size(); ++k) {
    NetworkEntry entry;
    NetworkEntry_Copy(entry, descriptor.networks[k]);
    instance.networks[k] = std::make_unique<EngineNetwork>(std::move(entry), instance.input.heap);
  }
}

StatusCode ModelRunner_Init(ModelInstance& instance) {
  const auto is_missing = [](const auto& network) { return !network; };
  if (instance.networks.empty() || std::ranges::any_of(instance.networks, is_missing))
    return kModelHasNoNetwork;
  if (!CanDecodeSafely(instance)) return kInvalidArgument;
  for (const auto& network : instance.networks) {
    if (const StatusCode status = network->Load(); status != kOk) return status;
  }
  instance.initialised = AllocateBuffers(instance);
  return instance.initialised ? kOk : kOutOfMemory;
}

StatusCode ModelRunner_Release(ModelInstance& instance) {
  StatusCode result = kOk;
  for (const auto& network : instance.networks) {
    if (const StatusCode status = network ? network->Release() : kOk; status != kOk) result = status;
  }
  instance.initialised = false;
  instance.mask.Reset();
  instance.auxiliary.Reset();
  instance.gray.Reset();
  instance.instance_masks.Reset();
  instance.instance_scores.Reset();
  return result;
}

}  // namespace zeltora
