// The model runner: creates a compiled-in network by its id and turns camera images into label maps.
//
// After ModelRunner_Create, each image takes ModelRunner_SetInput and then ModelRunner_Run. All work is done
// on the caller's thread; an instance takes calls from one thread at a time. A null pointer gives
// kInvalidArgument unless a function says otherwise; statuses of the inference engine are passed through.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "hostkit/hostkit.h"
#include "runner/input/prepare_input.h"

namespace zeltora {

struct ModelInstance;

inline constexpr StatusCode kModelNotInitialised = 7;
inline constexpr StatusCode kModelHasNoNetwork = 12;

inline constexpr StatusCode kFileCannotOpen = -1;
inline constexpr StatusCode kFileOutOfMemory = -2;
inline constexpr StatusCode kFileTooShort = -3;

// kInvalidArgument, with nothing changed, if `*instance` is not null or the id is unknown. Otherwise the
// caller owns an instance even when the status says that its networks could not be loaded.
StatusCode ModelRunner_Create(HostMemHandle heap, int32_t model_id, ModelInstance** instance);

// Takes null, and a pointer to null. Clears `*instance`.
void ModelRunner_Destroy(ModelInstance** instance);

// The size of the label map, and the number of classes.
StatusCode ModelRunner_GetSizes(const ModelInstance* instance, uint32_t* columns, uint32_t* rows,
                                uint32_t* channels);

// Forgets the previous result, which some models take as a further input.
StatusCode ModelRunner_ClearMask(ModelInstance* instance);

// Crops `source` (NV12, NV21, BGR24, RGB24 or GRAY; all of it for a null `crop`), turns it clockwise by 0,
// 90, 180 or 270 degrees and resizes it into `input`: dense BGR24, or GRAY, of the network's input size.
StatusCode ModelRunner_SetInput(ModelInstance* instance, const PlanarImage* source, const CropRect* crop,
                                int32_t degrees, uint8_t* input, ResampleMode mode);

// Runs the network on a prepared input and writes rows x columns labels.
StatusCode ModelRunner_Run(ModelInstance* instance, const uint8_t* input, uint8_t* labels);

}  // namespace zeltora
