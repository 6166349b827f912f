// Tells which value layout the first entry of a container has. The layouts carry no common header: each is
// recognised by an id, a magic number or a count at a place of its own, written as floats or as doubles.
#pragma once

#include <array>
#include <cstdint>

#include "base/status.h"
#include "calibration/container.h"

namespace zeltora {

inline constexpr uint32_t kMagic39Values = 0x51565811;
inline constexpr uint32_t kMagic82Values = 0x51565812;
inline constexpr uint32_t kVersion39Values = 1;

constexpr bool IsValues55Id(uint32_t id) { return id == 9405 || id == 9738; }

struct CalibLayoutHeader {
  uint32_t layout_id = 0;
  uint32_t magic = 0;  // or version
  uint32_t value_count = 0;
  bool counted = false;  // the entry starts with a CountedHeader

  bool operator==(const CalibLayoutHeader&) const = default;
};

// The start of a block of 32-bit words that gives its own length.
struct CountedHeader {
  uint32_t word_count;
  uint32_t version;
  uint32_t layout_id;
  uint32_t module_id;
  uint32_t cameras;
  uint32_t pairs;
  uint32_t words_per_pair;
  std::array<uint32_t, 2> further;
};
static_assert(sizeof(CountedHeader) == 9 * sizeof(uint32_t));

// 0 when the bytes start with a consistent header, written as integers or as floats.
StatusCode Calib_TestCountedHeader(ByteView bytes, CountedHeader& header);

// The header is all zero when this fails.
StatusCode Calib_ReadLayoutHeader(ByteView stored, CalibLayoutHeader& header);

}  // namespace zeltora
