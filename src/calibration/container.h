// The tagged block of 2048 or 4096 bytes in which calibration data travels.
//
// Seen logically, a block is payloads from offset 0, filler, a directory that grows downwards, and a trailer:
//
//   | payload 0 | payload 1 | filler | entry 1 | entry 0 | 5 x 00, byte order, count, 8 x FF |
//
// An entry is four big-endian 16-bit fields: tag, offset, length, checksum. The block is stored with its
// bytes in reverse order, and one of 4096 bytes with every bit inverted as well. One bad entry spoils the
// whole block.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/status.h"

namespace zeltora {

using ByteView = std::span<const uint8_t>;

inline constexpr size_t kContainerSize = 2048;
inline constexpr size_t kLargeContainerSize = 4096;
using ContainerBytes = std::array<uint8_t, kContainerSize>;

inline constexpr StatusCode kContainerFull = 9;
inline constexpr StatusCode kNoSuchEntry = 0x8000;
inline constexpr StatusCode kEntryTooLong = 0x8001;

// The tags that the library writes or looks for. Readers accept 0xFFB2, 0xFFC2 and 0xFFE1 too.
inline constexpr uint16_t kTagModuleB = 0xFFB1;
inline constexpr uint16_t kTagModuleC = 0xFFC1;
inline constexpr uint16_t kTagModuleC3 = 0xFFC3;
inline constexpr uint16_t kTagValues55 = 0xFFD1;
inline constexpr uint16_t kTagCounted = 0xFFD2;

constexpr bool Calib_HostIsBigEndian() { return std::endian::native == std::endian::big; }

// Reverses the bytes of each of `groups` consecutive 8-byte values.
void Calib_Swap8(uint8_t* bytes, size_t groups);

// The sum of the bytes, modulo 65536.
uint16_t CalibContainer_Checksum(ByteView bytes);

// A block that has passed every check.
struct CalibrationContainer;
void CalibContainer_Close(CalibrationContainer* container);

struct ContainerCloser {
  void operator()(CalibrationContainer* container) const { CalibContainer_Close(container); }
};
using ContainerPtr = std::unique_ptr<CalibrationContainer, ContainerCloser>;

struct EntryInfo {
  uint16_t tag = 0;
  size_t length = 0;
};

// Both leave `container` null when they fail. V1 reads the first 2048 bytes, whatever follows them.
StatusCode CalibContainer_ReadV2(ByteView stored, ContainerPtr& container);
StatusCode CalibContainer_ReadV1(ByteView stored, ContainerPtr& container);

// Whether the payloads were written by a big-endian host.
bool CalibContainer_GetByteOrderFlag(const CalibrationContainer& container);
int CalibContainer_GetCount(const CalibrationContainer& container);
StatusCode CalibContainer_GetEntryInfo(const CalibrationContainer& container, int index, EntryInfo& info);

// As much of the payload as fits, in the writer's byte order.
StatusCode CalibContainer_CopyEntry(const CalibrationContainer& container, int index,
                                    std::span<uint8_t> output);

// One whole payload of a stored block, its 8-byte values in this host's byte order. `info` may be null.
StatusCode CalibContainer_ReadEntryV2(ByteView stored, int index, std::span<uint8_t> output, EntryInfo* info);

// As much of the first payload as fits, with no check of the directory. 1 if its length is given as 0.
StatusCode CalibContainer_ReadFirstRaw(std::span<const uint8_t, kContainerSize> stored,
                                       std::span<uint8_t> output);

struct EntryToWrite {
  uint16_t tag = 0;
  ByteView payload;
};

// Writes a stored block of 2048 bytes, or nothing. No payload may be empty; tags are not checked.
StatusCode CalibContainer_Write(std::span<const EntryToWrite> entries, uint8_t* output);
StatusCode CalibContainer_WriteOne(uint16_t tag, const void* payload, int32_t length, uint8_t* output);

}  // namespace zeltora
