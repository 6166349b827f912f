// The model ids that the library knows. Two of them have a network compiled in.
#pragma once

#include <cstdint>
#include <span>

#include "runner/model_descriptor.h"
#include "runner/model_ids.h"

namespace zeltora {

// Finds people, in 288 x 288 pixels and with the help of its previous result.
ModelDescriptor* ModelProvider_28(ModelDescriptor* descriptor);

// Finds people, in 320 x 320 pixels.
ModelDescriptor* ModelProvider_35(ModelDescriptor* descriptor);

struct ModelRegistry {
  std::span<const ModelIdRange> ids;

  // Null for an id that is not registered.
  ModelProvider Find(int32_t model_id) const;
};

// The registry is constant data, filled by the compiler, so any thread may ask at any time.
const ModelRegistry& ModelRegistry_Fill();

}  // namespace zeltora
