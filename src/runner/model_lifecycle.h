// The steps of a model instance's life: built, initialised, released.
#pragma once

#include <cstdint>

#include "runner/model_instance.h"

namespace zeltora {

// The instance stays empty when the id has no provider, or one that describes nothing.
void ModelRunner_Build(ModelInstance& instance, HostMemHandle heap, int32_t model_id);
void ModelRunner_Build(ModelInstance& instance, HostMemHandle heap, int32_t model_id,
                       const ModelDescriptor& descriptor);

// Loads the networks and makes the buffers. kInvalidArgument when the first network does not suit the type or
// the sizes, so that a run can trust them.
StatusCode ModelRunner_Init(ModelInstance& instance);

// Returns the last failure of a network's release.
StatusCode ModelRunner_Release(ModelInstance& instance);

}  // namespace zeltora
