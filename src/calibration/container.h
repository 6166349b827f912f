// The tagged block in which calibration data travels.
#pragma once

#include <cstdint>
#include <span>

namespace zeltora {

// The sum of the bytes, modulo 65536.
uint16_t CalibContainer_Checksum(std::span<const uint8_t> bytes);

}  // namespace zeltora
