// A block of settings that callers may build and keep. No operation of the engine reads it.
#pragma once

#include <cstdint>

#include "nn/core/codes.h"
#include "nn/core/field.h"

namespace zeltora::nn {

struct EngineConfig {
  Field<uint32_t> size;
  Field<uint32_t> mode;
  Reserved<16> reserved0;
  Field<uint32_t> enabled;
  Reserved<4> reserved1;
  uint8_t bits[32];  // the lowest bit of the first byte is bit 0
};

static_assert(sizeof(EngineConfig) == 64 && offsetof(EngineConfig, enabled) == 24 &&
              offsetof(EngineConfig, bits) == 32);

// Zeroes all `size` bytes and sets the default mode. Null when the block is missing or too small.
EngineConfig* mf_Kivo_InitConfig(void* block, uint32_t size);

KivoStatus mf_Kivo_SetConfigMode(EngineConfig* config, uint32_t mode);
KivoStatus mf_Kivo_SetConfigBit(EngineConfig* config, uint32_t bit);
KivoStatus mf_Kivo_ClearConfigBit(EngineConfig* config, uint32_t bit);
KivoStatus mf_Kivo_EnableConfigSwitch(EngineConfig* config);
KivoStatus mf_Kivo_DisableConfigSwitch(EngineConfig* config);

}  // namespace zeltora::nn
