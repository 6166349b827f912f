// One run of a model: feeding its first network as its type demands, and decoding what comes out.
#pragma once

#include <cstdint>

#include "runner/model_instance.h"

namespace zeltora {

// Whether the first network's inputs and outputs stay within the buffers that a run gives it.
bool CanDecodeSafely(const ModelInstance& instance);

// kInvalidArgument for an unknown type, kModelNotInitialised for an instance whose initialisation failed.
StatusCode CheckRunnable(const ModelInstance& instance);

// Fills `output`, plane after plane, and updates the instance's mask. A failed run keeps the mask as it was.
StatusCode ModelRunner_RunAndDecode(ModelInstance& instance, const uint8_t* input, float* output);

// The channel with the highest score at each pixel; the lowest of them in a tie.
StatusCode ArgmaxLabelMap(const ModelInstance& instance, const float* output, uint8_t* labels);

}  // namespace zeltora
