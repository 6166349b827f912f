#include "runner/model_runner.h"

#include <algorithm>
#include <new>
#include <utility>

#include "runner/decode.h"
#include "runner/model_lifecycle.h"
#include "runner/model_registry.h"
#include "runner/model_types.h"

namespace zeltora {

StatusCode ModelRunner_Create(HostMemHandle heap, int32_t model_id, ModelInstance** instance) {
  if (!instance || *instance || !ModelRegistry_Fill().Find(model_id)) return kInvalidArgument;
  *instance = new (std::nothrow) ModelInstance;
  if (!*instance) return kOutOfMemory;
  ModelRunner_Build(**instance, heap, model_id);
  return ModelRunner_Init(**instance);
}

void ModelRunner_Destroy(ModelInstance** instance) {
  if (!instance || !*instance) return;
  ModelRunner_Release(**instance);
  delete std::exchange(*instance, nullptr);
}

StatusCode ModelRunner_GetSizes(const ModelInstance* instance, uint32_t* columns, uint32_t* rows,
                                uint32_t* channels) {
  if (!instance || !columns || !rows || !channels) return kInvalidArgument;
  *columns = instance->output_columns;
  *rows = instance->output_rows;
  *channels = instance->output_channels;
  return kOk;
}

StatusCode ModelRunner_ClearMask(ModelInstance* instance) {
  if (!instance) return kInvalidArgument;
  std::ranges::fill(instance->mask, uint8_t{0});
  return kOk;
}

StatusCode ModelRunner_SetInput(ModelInstance* instance, const PlanarImage* source, const CropRect* crop,
                                int32_t degrees, uint8_t* input, ResampleMode mode) {
  if (!instance || !source || !input) return kInvalidArgument;
  if (ModelForcesResampler(instance->type, instance->model_id)) {
    mode = ResampleMode::kResampler;
  } else if (mode != ResampleMode::kBilinear && mode != ResampleMode::kArea) {
    return kInvalidArgument;
  }
  return ModelRunner_PrepareInput(instance->input, *source, crop, degrees, input, mode);
}

StatusCode ModelRunner_Run(ModelInstance* instance, const uint8_t* input, uint8_t* labels) {
  if (!instance || !input || !labels) return kInvalidArgument;
  if (const StatusCode status = CheckRunnable(*instance); status != kOk) return status;
  HostBuffer<float> output;
  if (!output.Allocate(instance->output_size(), instance->input.heap)) return kOutOfMemory;
  if (const StatusCode status = ModelRunner_RunAndDecode(*instance, input, output.data()); status != kOk)
    return status;
  return ArgmaxLabelMap(*instance, output.data(), labels);
}

}  // namespace zeltora
