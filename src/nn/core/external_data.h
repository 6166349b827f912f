// Brings the ExternalDataBlock that an image's header names to its graph manager and operators.
#pragma once

#include <cstdint>

#include "nn/core/net_image.h"

namespace zeltora::nn {

// Makes the block's buffer and binds the InstanceNorm nodes to it.
KivoStatus mf_Kivo_BindExternalDataAll(NetImage net, uint32_t value);

KivoStatus mf_Kivo_UploadExternalDataAll(NetImage net);

// Non-zero: operators read their statistics from the block. Zero: they compute them into it.
KivoStatus mf_Kivo_ToggleExternalData(NetImage net, uint32_t read_from_block);

}  // namespace zeltora::nn
