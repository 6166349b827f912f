// What stands between a file and an engine that follows offsets unchecked. It refuses only what the format
// rules out, so whatever a sound writer makes passes.
#pragma once

#include "nn/core/net_image.h"

namespace zeltora::nn {

// Reads the header's `image_size` bytes, which the caller has, and writes nothing. kBadArgument for a corrupt
// image, or one that has been loaded before. Of a DSP image it checks only inputs and outputs, since the
// operators are the peer's; for an unknown device, only the header.
KivoStatus ValidateImage(NetImage net);

// Zeroes every run-time pointer of a valid image: a file's are not to be followed.
void ClearStoredPointers(NetImage net);

}  // namespace zeltora::nn
