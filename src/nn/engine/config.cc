/*
 * Prepares a caller's settings block and edits it in place; the setters refuse a null block with
 * kBadArgument and go through SetWord or SetBit.
 */
#include "nn/engine/config.h"

#include <cstring>

namespace zeltora::nn {
namespace {

constexpr uint32_t kDefaultMode = 2;

KivoStatus SetWord(EngineConfig* config, Field<uint32_t> EngineConfig::*word, uint32_t value) {
  if (!config) return KivoStatus::kBadArgument;
  config->*word = value;
  return KivoStatus::kOk;
}

// Bit 13 lies in byte 13 / 8 = 1 under mask 1 << 5 = 0x20. With 32 bytes, bits 0 to 255 exist and
// 256 is refused.
KivoStatus SetBit(EngineConfig* config, uint32_t bit, bool value) {
  if (!config || bit / 8 >= sizeof config->bits) return KivoStatus::kBadArgument;
  uint8_t& byte = config->bits[bit / 8];
  const unsigned mask = 1u << bit % 8;
  byte = static_cast<uint8_t>(value ? byte | mask : byte & ~mask);
  return KivoStatus::kOk;
}

}  // namespace

EngineConfig* mf_Kivo_InitConfig(void* block, uint32_t size) {
  if (!block || size < sizeof(EngineConfig)) return nullptr;
  auto* config = static_cast<EngineConfig*>(std::memset(block, 0, size));
  // Records the caller's size, which may exceed sizeof(EngineConfig). It must follow the memset,
  // which would erase it.
  config->size = size;
  config->mode = kDefaultMode;
  return config;
}

KivoStatus mf_Kivo_SetConfigMode(EngineConfig* config, uint32_t mode) {
  return SetWord(config, &EngineConfig::mode, mode);
}

KivoStatus mf_Kivo_SetConfigBit(EngineConfig* config, uint32_t bit) { return SetBit(config, bit, true); }

KivoStatus mf_Kivo_ClearConfigBit(EngineConfig* config, uint32_t bit) { return SetBit(config, bit, false); }

KivoStatus mf_Kivo_EnableConfigSwitch(EngineConfig* config) {
  return SetWord(config, &EngineConfig::enabled, 1);
}

KivoStatus mf_Kivo_DisableConfigSwitch(EngineConfig* config) {
  return SetWord(config, &EngineConfig::enabled, 0);
}

}  // namespace zeltora::nn
