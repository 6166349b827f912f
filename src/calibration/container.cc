#include "calibration/container.h"

#include <numeric>

namespace zeltora {

uint16_t CalibContainer_Checksum(std::span<const uint8_t> bytes) {
  return static_cast<uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

}  // namespace zeltora
