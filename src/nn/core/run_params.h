// The RunParamTable: scalars in the image that a caller may change between runs.
#pragma once

#include <cstdint>

#include "nn/core/net_image.h"

namespace zeltora::nn {

// The offset of the value; 0 when there is none.
uint32_t mf_Kivo_FindParamValue(NetImage net, uint32_t id);

// A value that differs makes the next run prepare again.
KivoStatus mf_Kivo_SetParamCommon(NetImage net, uint32_t id, const void* value, DataTypeCode type);

}  // namespace zeltora::nn
